// The shape of the interface file table that the build generates from the built interface folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel::config::detail {

struct AssetRecord {
  std::string_view key;     // "/assets/index-x.js": path in the folder with a leading "/"
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

// Sorted by key (byte order), so a lookup is a binary search.
extern const AssetRecord kAssets[];
extern const std::size_t kAssetCount;

// "'sha256-<base64>'" of every .js file, in key order.
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;

// The plain bytes of one whole Brotli stream; nothing when it is broken, cut short or followed by more bytes.
std::optional<std::string> decompress(std::string_view stream);

}  // namespace zel::config::detail
