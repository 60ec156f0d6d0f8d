// Small text helpers: UTF-8 checks, lossy conversion, RFC 3339 time stamps, identifiers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zel {

bool is_valid_utf8(std::string_view s);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string to_utf8_lossy(std::string_view s);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);
// `s` without leading and trailing Unicode white space (bytes that are not UTF-8 count as text).
std::string_view trim_unicode(std::string_view s);

// UTC "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fraction only when it is not
// zero, with the fewest of 3, 6 or 9 digits that represent it exactly.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

// A random version-4 UUID in lower-case hyphenated form (from the system's random source).
std::string new_uuid();

}  // namespace zel
