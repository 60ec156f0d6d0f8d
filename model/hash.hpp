// A hash of a text that is the same in every run and on every machine, for names and identifiers
// derived from paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// SipHash-1-3 with a zero key over the text's bytes followed by one 0xFF byte.
uint64_t stable_text_hash(std::string_view text);
// The same hash as 16 lower-case hexadecimal digits.
std::string stable_text_hash_hex(std::string_view text);

}  // namespace zel
