// Small text helpers: UTF-8 decoding and checks, white space, ASCII case, RFC 3339 time stamps.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/utf8.hpp"

namespace zel {

// Where text stops being UTF-8: the index of the first ill-formed sequence and its decoding.
struct Utf8Fault {
  std::size_t index;
  std::size_t len;
  bool truncated;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string to_utf8_lossy(std::string_view s);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);
// `s` without leading and trailing Unicode white space (bytes that are not UTF-8 count as text).
std::string_view trim_unicode(std::string_view s);

// How the log lines show an optional value: "None", or "Some(...)" around the value's own form.
template <class T, class Form>
std::string log_optional(const std::optional<T>& value, Form&& form) {
  return value ? "Some(" + std::string(form(*value)) + ")" : std::string("None");
}

// UTC "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fraction only when it is not
// zero, with the fewest of 3, 6 or 9 digits that represent it exactly.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_value(char c);

// ASCII-only case folding: bytes outside A-Z are left as they are.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

}  // namespace zel
