// The page's file-system calls: admission after resolving links and "..", and the calls themselves.
#include "platform/scoped_fs.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/plugins.hpp"
#include "tests/temp_dir.hpp"

namespace zel::platform {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ScopedFs, AdmitsOnlyPathsThatResolveInsideARoot) {
  test::TempDir tmp;
  fs::path root = tmp.path() / "app";
  fs::path outside = tmp.path() / "outside";
  write(root / "a" / "f.txt", "x");
  write(outside / "secret.txt", "s");
  fs::create_directories(tmp.path() / "app-evil");
  fs::create_directory_symlink(outside, root / "link-out");
  fs::create_symlink(root / "a" / "f.txt", outside / "link-in");
  std::vector<fs::path> roots{root};

  struct Case {
    fs::path path;
    bool admitted;
  } cases[] = {
      {root / "a" / "f.txt", true},
      {root, true},
      {root / "missing" / "new.txt", true},  // reads fail later; mkdir may create it
      {root / "a" / ".." / "a" / "f.txt", true},
      {root / ".." / "outside" / "secret.txt", false},
      {root / "a" / ".." / ".." / "outside", false},
      {root / "link-out" / "secret.txt", false},       // a link inside that leads out
      {root / "link-out" / ".." / "app" / "a", true},  // ".." after a link is taken from its target
      {outside / "link-in", true},                     // a link outside that leads in
      {tmp.path() / "app-evil", false},                // shares the root's name as a prefix only
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = admit_path(c.path.string(), roots);
    EXPECT_EQ(r.ok(), c.admitted) << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path.string());
    }
  }
}

TEST(ScopedFs, PluginCallsWorkInsideTheAppFoldersAndRefuseOthers) {
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", (tmp.path() / "roam").string()), x("XDG_DATA_HOME", (tmp.path() / "data").string()),
      c("XDG_CONFIG_HOME", std::nullopt), k("XDG_CACHE_HOME", std::nullopt), h("HOME", tmp.path().string());
  fs::path app = tmp.path() / "data" / "com.zelii.app";
  write(app / "audio.bin", std::string("\x00\x01\xff", 3));
  write(app / "notes.txt", "h\xc3\xa9llo\r\n");
  write(app / "bad.txt", "\xff\xfe");
  write(tmp.path() / "other.txt", "no");
  auto call = [](std::string key, nlohmann::json args) { return run_plugin(key, args); };
  auto path = [](const fs::path& p) { return nlohmann::json{{"path", p.string()}}; };

  struct Case {
    std::string key;
    nlohmann::json args;
    bool ok;
    std::string body;
  } cases[] = {
      {"plugin:fs|read_file", path(app / "audio.bin"), true, "[0,1,255]"},
      {"plugin:fs|read_text_file", path(app / "notes.txt"), true, "\"h\xc3\xa9llo\\r\\n\""},
      {"plugin:fs|read_text_file", path(app / "bad.txt"), false, "stream did not contain valid UTF-8"},
      {"plugin:fs|exists", path(app / "audio.bin"), true, "true"},
      {"plugin:fs|exists", path(app / "none"), true, "false"},
      {"plugin:fs|read_file", path(app / "none"), false, "No such file or directory (os error 2)"},
      {"plugin:fs|read_file", path(tmp.path() / "other.txt"), false,
       "forbidden path: " + (tmp.path() / "other.txt").string()},
      {"plugin:fs|exists", path(app / ".." / ".." / "other.txt"), false,
       "forbidden path: " + (app / ".." / ".." / "other.txt").string()},
      {"plugin:fs|mkdir", path(app / "d1"), true, "null"},
      {"plugin:fs|mkdir", path(app / "d1"), false, "File exists (os error 17)"},
      {"plugin:fs|mkdir", {{"path", (app / "d2" / "d3").string()}, {"options", {{"recursive", true}}}}, true, "null"},
      {"plugin:fs|mkdir", path(tmp.path() / "escape"), false, "forbidden path: " + (tmp.path() / "escape").string()},
      {"plugin:fs|read_file", nlohmann::json::object(), false, "invalid args `path`: expected a text"},
      {"plugin:fs|write_file", path(app / "x"), false, "Command plugin:fs|write_file not found"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.key, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.key << " " << c.args.dump() << " " << r.body;
    EXPECT_EQ(r.body, c.body) << c.key << " " << c.args.dump();
  }
  EXPECT_TRUE(fs::is_directory(app / "d2" / "d3"));
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));

  Reply dir = call("plugin:fs|read_dir", path(app));
  ASSERT_TRUE(dir.ok) << dir.body;
  auto entries = nlohmann::json::parse(dir.body);
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"audio.bin", "notes.txt", "bad.txt", "d1", "d2"}));
}

}  // namespace
}  // namespace zel::platform
