// The embedded interface against the built folder it was made from: every file, the fallbacks, the hashes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "app/config/asset_table.hpp"
#include "app/config/config.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;
using zel::config::candidate_keys;

namespace {

// key -> plain bytes of every file of the built interface folder.
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> out;
  const fs::path root = ZEL_UI_DIST_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), root).generic_string()] = zel::test::slurp(e.path());
  }
  return out;
}

std::string page() { return zel::test::slurp(fs::path(ZEL_UI_DIST_DIR) / "index.html"); }

std::string main_script_key() {
  for (const auto& [k, v] : dist_files()) {
    if (k.starts_with("/assets/") && k.ends_with(".js")) return k;
  }
  return {};
}

TEST(EmbeddedAssets, EveryBuiltFileIsServedUnchangedWithItsType) {
  const auto files = dist_files();
  ASSERT_GE(files.size(), 5u);
  auto resolver = zel::config::make_asset_resolver();
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto got = resolver->resolve(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, bytes);
    EXPECT_EQ(got->content_type, zel::config::content_type_for(key));
    EXPECT_EQ(zel::config::get(key), bytes);
  }
  const auto list = zel::config::entries();
  ASSERT_EQ(list.size(), files.size());
  std::vector<std::string> keys;
  for (const auto& e : list) {
    keys.emplace_back(e.key);
    EXPECT_LT(e.stored.size(), files.at(std::string(e.key)).size() + 64) << e.key;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(EmbeddedAssets, ContentTypesFitTheFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/index-A1.js", "text/javascript"}, {"/assets/index-A1.css", "text/css"},
      {"/index.html", "text/html"},               {"/fonts/a.otf", "font/otf"},
      {"/fonts/a.woff", "font/woff"},             {"/fonts/a.woff2", "font/woff2"},
      {"/proofreader-sample.mp3", "audio/mpeg"},  {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},         {"/icon.png", "image/png"},
      {"/blob.bin", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(zel::config::content_type_for(key), type) << key;
  auto served = zel::config::make_asset_resolver()->resolve(main_script_key());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "text/javascript");
}

TEST(EmbeddedAssets, PathsThatNameNoFileAnswerWithThePage) {
  const std::string index = page();
  std::string upper = main_script_key();
  upper.replace(1, 6, "ASSETS");
  const std::string cases[] = {"/", "", "/index.html", "/index", "/transcripts", "/transcripts/",
                               "/transcripts/7b1c-uuid", "/fonts/SharpSansBold.woff", upper, "/..%2F..%2Fetc%2Fpasswd"};
  auto resolver = zel::config::make_asset_resolver();
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    auto got = resolver->resolve(path);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, index);
    EXPECT_EQ(got->content_type, "text/html");
  }
  EXPECT_FALSE(zel::config::get(upper).has_value());
  EXPECT_FALSE(zel::config::get("assets/" + main_script_key().substr(8)).has_value());
}

TEST(EmbeddedAssets, RequestPathsMapToKeysInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/x.js", "/assets/x.js"},
      {"/transcripts/", "/transcripts"},
      {"/a//", "/a"},                      // only one trailing "/" is dropped; empty parts vanish
      {"/a%20b.mp3", "/a b.mp3"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/bad%FFbyte", "/bad\xEF\xBF\xBD" "byte"},
      {"/cut%E2%82", "/cut\xEF\xBF\xBD"},  // a truncated sequence becomes one replacement character
      {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate is not UTF-8
      {"/100%zz", "/100%zz"},              // not an escape: kept as it is
      {"/assets\\x.js", "/assets/x.js"},
      {"/a%2Fb", "/a/b"},
      {"/assets/x.js?v=3#top", "/assets/x.js"},
  };
  for (const auto& [path, key] : cases) {
    SCOPED_TRACE(path);
    EXPECT_THAT(candidate_keys(path), testing::ElementsAre(key, key + ".html", key + "/index.html", "/index.html"));
  }
}

std::string sha256_source(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The browser's own request for the icon gets the program's icon, not the page.
TEST(EmbeddedAssets, TheFaviconIsTheProgramsIcon) {
  auto resolver = zel::config::make_asset_resolver();
  for (const char* path : {"/favicon.ico", "/favicon.ico?v=2", "//favicon.ico"}) {
    SCOPED_TRACE(path);
    auto got = resolver->resolve(path);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->content_type, "image/x-icon");
    const std::string& ico = got->bytes;
    constexpr int n = zel::config::kIconSize;
    ASSERT_EQ(ico.size(), 6u + 16u + 40u + n * n * 4u + n * 4u);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(ico[i]); };
    EXPECT_EQ(std::string(ico.data(), 6), std::string("\0\0\1\0\1\0", 6));  // an icon, one image
    EXPECT_EQ(byte(6), n);
    EXPECT_EQ(byte(7), n);
    EXPECT_EQ(byte(18), 22);  // the bitmap right after the directory
    // The top-left pixel of the icon is the last row's first pixel in the file, as BGRA.
    auto rgba = zel::config::window_icon_rgba();
    const std::size_t top_left = 22 + 40 + (n - 1) * n * 4;
    EXPECT_EQ(byte(top_left + 0), rgba[2]);
    EXPECT_EQ(byte(top_left + 1), rgba[1]);
    EXPECT_EQ(byte(top_left + 2), rgba[0]);
    EXPECT_EQ(byte(top_left + 3), rgba[3]);
  }
  // Other missing files still answer with the page.
  EXPECT_EQ(resolver->resolve("/favicon.png")->content_type, "text/html");
}

TEST(EmbeddedAssets, ScriptHashesCoverEachScriptInKeyOrder) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : dist_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  }
  ASSERT_FALSE(expected.empty());
  for (const char* page_key : {"/index.html", "/other.html"}) {
    const auto hashes = zel::config::script_hashes(page_key);
    EXPECT_EQ(hashes, expected);
    for (const auto& h : hashes) {
      EXPECT_EQ(h.size(), 53u);
      EXPECT_TRUE(h.starts_with("'sha256-")) << h;
      EXPECT_EQ(h.substr(h.size() - 2), "='");
    }
  }
}

// The page holds only what the splash's first frame needs (its own styles and the display face,
// asked for at once); the interface's style sheet comes with the entry script's import of the
// interface, so the first frame waits for neither.
TEST(EmbeddedAssets, ThePageMountsOneScriptAndItsFirstFrameNeedsNoStyleSheet) {
  const std::string html = *zel::config::get("/index.html");
  EXPECT_THAT(html, testing::ContainsRegex("<html lang=\"en\" class=\"dark zel-starting\">"));
  EXPECT_THAT(html, testing::ContainsRegex("<body class=\"dark\">"));
  EXPECT_THAT(html, testing::HasSubstr("<title>ZEL-II</title>"));
  // The mount point holds the splash's first frame, drawn before the script has run.
  EXPECT_THAT(html, testing::ContainsRegex("<div id=\"root\"><div style=\"[^\"]*background-color: rgb\\(255, 255, 255\\)"));
  const std::regex script(R"(<script type="module" crossorigin src="(/assets/[^"]+\.js)\"></script>)");
  const std::regex font(R"re(<link rel="preload" href="(/fonts/[^"]+\.woff)" as="font" type="font/woff" crossorigin)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, script));
  const auto entry = zel::config::get(m[1].str());
  ASSERT_TRUE(entry.has_value()) << m[1];
  ASSERT_TRUE(std::regex_search(html, m, font));
  EXPECT_TRUE(zel::config::get(m[1].str()).has_value()) << m[1];
  EXPECT_THAT(html, testing::HasSubstr("src: url(\"" + m[1].str() + "\")"));
  // The entry names its style sheet relative to itself (the browser host serves the page under a
  // folder of its own), so the sheet lies beside it in /assets/.
  const std::regex sheet(R"re("(?:\./|/assets/)([^"/]+\.css)")re");
  ASSERT_TRUE(std::regex_search(*entry, m, sheet));
  EXPECT_TRUE(zel::config::get("/assets/" + m[1].str()).has_value()) << m[0];
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto p = html.find(needle); p != std::string::npos; p = html.find(needle, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<script"), 1u);
  EXPECT_EQ(count("<style"), 1u);
  EXPECT_EQ(count("rel=\"stylesheet\""), 0u);
}

TEST(EmbeddedAssets, BrokenStreamsGiveNothing) {
  const std::string key = main_script_key();
  std::string_view stored;
  for (const auto& e : zel::config::entries()) {
    if (e.key == key) stored = e.stored;
  }
  ASSERT_FALSE(stored.empty());
  using zel::config::detail::decompress;
  EXPECT_EQ(decompress(stored), zel::config::get(key));
  EXPECT_FALSE(decompress(stored.substr(0, stored.size() / 2)).has_value());
  EXPECT_FALSE(decompress(std::string(stored) + "junk").has_value());
  EXPECT_FALSE(decompress("not brotli at all").has_value());
}

}  // namespace
