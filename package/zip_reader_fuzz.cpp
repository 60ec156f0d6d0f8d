// libFuzzer target: the ZIP reader on arbitrary bytes, opening, finding and streaming entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto zip = zel::package::ZipReader::open(
      std::make_unique<zel::package::MemoryInput>(std::string(reinterpret_cast<const char*>(data), size)));
  if (!zip) return 0;
  for (const auto& e : zip->entries()) {
    auto found = zip->find(e.name);
    if (!found) continue;
    size_t total = 0;
    (void)zip->read(**found, [&](const char*, size_t n) -> zel::Status {
      total += n;
      return {};
    });
  }
  return 0;
}
