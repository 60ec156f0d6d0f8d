// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel {

std::string base64_encode(std::string_view bytes);
// The bytes of strict standard Base64 with padding; nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zel
