// Fuzz target: the log-note parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "intake/fls.hpp"
#include "model/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zel::is_valid_utf8(text)) return 0;  // the file reader refuses such files before parsing
  auto meta = zel::intake::parse_fls_text(text);
  (void)zel::intake::fls_metadata_to_json(meta);
  return 0;
}
