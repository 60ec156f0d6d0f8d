// The embedded interface files: lookup, decompression, and the request-path mapping with its fallbacks.
#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "app/config/asset_table.hpp"
#include "app/config/config.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"

namespace zel::config {
namespace {

using detail::AssetRecord;

// Turns a request path into the bytes and content type of a file compiled into the program. The
// resolver asks candidate_keys for an ordered list of keys and tries get on each; get looks the
// key up here by binary search and unpacks the record's Brotli stream. The search relies on the
// table being sorted by key in byte order, and a key must match exactly, case included. Plain
// bytes are not kept, so each request decompresses again.
const AssetRecord* find(std::string_view key) {
  const AssetRecord* begin = detail::kAssets;
  const AssetRecord* end = detail::kAssets + detail::kAssetCount;
  const AssetRecord* it =
      std::lower_bound(begin, end, key, [](const AssetRecord& r, std::string_view k) { return r.key < k; });
  return it != end && it->key == key ? it : nullptr;
}

// Decodes in a single pass, so "%252F" becomes "%2F" and not "/". An escape that is cut short or
// has a non-hex digit is copied as it stands, and "+" stays a plus.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Replaces every ill-formed UTF-8 sequence (each maximal invalid subpart) by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = decode_utf8(s, i);
    if (c.valid)
      out.append(s.substr(i, c.len));
    else
      out.append("\xEF\xBF\xBD");
    // For an ill-formed sequence len covers the whole bad part, so the truncated bytes E2 82 give
    // one replacement character, not two.
    i += c.len;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction would wrap around for a tail longer than s.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

class EmbeddedResolver final : public AssetResolver {
 public:
  std::optional<ServedAsset> resolve(std::string_view request_path) const override {
    const std::vector<std::string> keys = candidate_keys(request_path);
    // Browsers ask for the icon on their own; without this the page itself would answer as text/html.
    if (keys.front() == "/favicon.ico" && !find(keys.front())) return ServedAsset{favicon_ico(), "image/x-icon"};
    // The first key that yields bytes wins, and the type follows that key, not the request:
    // "/index" is served from "/index.html" as text/html. A record that fails to decompress is
    // passed over like a missing one.
    for (const std::string& key : keys) {
      if (auto bytes = get(key)) return ServedAsset{std::move(*bytes), content_type_for(key)};
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> detail::decompress(std::string_view stream) {
  const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
  const std::size_t size = stream.size();
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::array<uint8_t, 64 * 1024> buf;
  const uint8_t* next_in = data;
  std::size_t avail_in = size;
  // This start value only lets the loop run its first round.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    // The decoder moves next_in and avail_in forward itself, so input carries over between rounds
    // while the output buffer starts afresh each time.
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  // A stream that ends early (NEEDS_MORE_INPUT) or carries trailing bytes is as bad as a broken one.
  const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  // Runs before either return, so the decoder state is freed on failure too.
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> get(std::string_view key) {
  const AssetRecord* r = find(key);
  if (!r) return std::nullopt;
  return detail::decompress(std::string_view(reinterpret_cast<const char*>(r->data), r->size));
}

std::span<const StoredAsset> entries() {
  // Built once on the first call; being static, it keeps the returned span valid afterwards.
  static const std::vector<StoredAsset> list = [] {
    std::vector<StoredAsset> v;
    v.reserve(detail::kAssetCount);
    for (std::size_t i = 0; i < detail::kAssetCount; ++i) {
      const AssetRecord& r = detail::kAssets[i];
      v.push_back({r.key, std::string_view(reinterpret_cast<const char*>(r.data), r.size)});
    }
    return v;
  }();
  return list;
}

std::vector<std::string> script_hashes(std::string_view /*page*/) {
  return std::vector<std::string>(detail::kScriptHashes, detail::kScriptHashes + detail::kScriptHashCount);
}

std::vector<std::string> candidate_keys(std::string_view request_path) {
  // The path is what comes before any query or fragment.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // Happens before decoding, so an encoded slash at the end is not dropped here.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoding precedes the split below, so "%2F" separates parts: "/a%2Fb" becomes "/a/b".
  std::string decoded = utf8_lossy(percent_decode(path));
  std::string_view rest = decoded;
  if (rest.empty()) {
    rest = "index.html";
  } else if (rest.front() == '/') {
    rest.remove_prefix(1);
  }
  std::string key;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t stop = rest.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = rest.size();
    std::string_view part = rest.substr(start, stop - start);
    if (!part.empty()) {
      key.push_back('/');
      key.append(part);
    }
    // At the last part stop equals the size, so start passes it and ends the loop.
    start = stop + 1;
  }
  // Reached when only separators were left, as with "//".
  if (key.empty()) key = "/index.html";
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::string content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".js", "text/javascript"},  {".mjs", "text/javascript"}, {".css", "text/css"},
      {".html", "text/html"},      {".otf", "font/otf"},        {".ttf", "font/ttf"},
      {".woff", "font/woff"},      {".woff2", "font/woff2"},    {".mp3", "audio/mpeg"},
      {".svg", "image/svg+xml"},   {".json", "application/json"}, {".png", "image/png"},
      {".txt", "text/plain"},
  };
  // The dot in each extension keeps the entries apart, so their order does not matter: ".json"
  // does not end in ".js". Matching is case-sensitive, so "/A.PNG" gets the fallback type.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(key, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::unique_ptr<AssetResolver> make_asset_resolver() { return std::make_unique<EmbeddedResolver>(); }

}  // namespace zel::config
