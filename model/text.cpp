// Small text helpers.
#include "model/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zel {

// Checks, trims and repairs UTF-8, compares ASCII text without regard to case and prints UTC time
// stamps. The UTF-8 functions step through the text with decode_utf8 and differ in what they do at
// an ill-formed sequence: the check reports it, trimming treats its first byte as a character to
// keep, and the lossy copy replaces it.
std::optional<Utf8Fault> first_utf8_fault(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Long texts are mostly ASCII: skip eight such bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      // Copying avoids an unaligned read, since p + i can be any address.
      std::memcpy(&word, p + i, 8);
      // The mask picks the top bit of each of the eight bytes; one set bit means a non-ASCII byte
      // is among them, and the steps below find it.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8(s, i);
    if (!c.valid) return Utf8Fault{i, c.len, c.truncated};
    i += c.len;
  }
  return std::nullopt;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// A byte that starts no well-formed sequence counts as one character that is not white space.
size_t space_len_at(std::string_view s, size_t i) {
  Utf8Char c = decode_utf8(s, i);
  return c.valid && is_unicode_space(c.cp) ? c.len : 0;
}

size_t char_len_at(std::string_view s, size_t i) {
  Utf8Char c = decode_utf8(s, i);
  return c.valid ? c.len : 1;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    size_t n = space_len_at(s, a);
    if (n == 0) break;
    a += n;
  }
  // Starts at a, so a text of nothing but white space gives an empty view.
  size_t end = a;
  // Characters vary in length, so the end is found by going forward and remembering where the last
  // non-space stopped: " a b " gives a = 1 and end = 4. The result points into s and must not
  // outlive its storage.
  for (size_t i = a; i < s.size();) {
    bool space = space_len_at(s, i) != 0;
    i += char_len_at(s, i);
    if (!space) end = i;
  }
  return s.substr(a, end - a);
}

bool is_valid_utf8(std::string_view s) { return !first_utf8_fault(s); }

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  // Only a first guess: one bad byte becomes three, so the output can grow beyond it.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Utf8Char c = decode_utf8(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.len));
      i += c.len;
    } else {
      // Each byte of an ill-formed sequence becomes its own replacement character.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay intact and the locale plays no
// part.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a longer suffix.
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns_total / 1000000000;
  int64_t ns = ns_total % 1000000000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ns becomes second -1 with
  // 999999999 ns.
  if (ns < 0) {
    ns += 1000000000;
    --secs;
  }
  time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (ns != 0) {
    // Takes the shortest of 3, 6 or 9 digits that loses nothing: 250000 ns prints .000250 and 1500
    // ns prints .000001500.
    if (ns % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1000000));
    else if (ns % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(ns / 1000));
    else std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    out += buf;
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace zel
