// Long escaped strings taken out of a part before the page's engine parses it (long_strings.hpp).
#include "hosts/desktop/long_strings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "model/json/string_bytes.hpp"
#include "model/text.hpp"
#include "model/utf8.hpp"

namespace zel::desktop {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[at], or -1.
long hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(s[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// What the letter of each one-letter escape stands for (0 for other letters, "u" among them).
constexpr std::array<char, 256> kUnescaped = [] {
  std::array<char, 256> t{};
  for (auto [plain, letter] : json::kShortEscapes) t[static_cast<unsigned char>(letter)] = plain;
  t['/'] = '/';
  return t;
}();

bool special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// One string token read from its opening quote.
struct Token {
  std::size_t end = 0;  // just past the closing quote
  std::size_t size = 0;  // of the decoded text
  bool escaped = false;
  bool decodable = true;  // false: an escape names a lone surrogate
};

// Reads the string token at s[at] (a quote) and decodes it to `out`, which has room for the rest of
// `s` and sixteen bytes more: decoded text is never longer than its token. False when the token is
// not one of JSON (unterminated, a raw control character, an unknown escape). Sixteen bytes are
// copied at a time, and the copy goes on from the first of them that ends the token or escapes.
bool read_string(std::string_view s, std::size_t at, Token& t, char* out) {
  const std::size_t n = s.size();
  std::size_t p = at + 1;
  char* w = out;
  for (;;) {
    if (p + 16 <= n) {
      std::memcpy(w, s.data() + p, 16);
      const unsigned marks = json::string_specials16(s.data() + p);
      if (marks == 0) {
        p += 16;
        w += 16;
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(marks));
      p += k;
      w += k;
    } else {
      while (p < n && !special(static_cast<unsigned char>(s[p]))) *w++ = s[p++];
      if (p >= n) return false;
    }
    const auto c = static_cast<unsigned char>(s[p]);
    if (c == '\\' && p + 1 < n) {
      // The escapes of one character first: by far the most of a stored JSON text's.
      const char plain = kUnescaped[static_cast<unsigned char>(s[p + 1])];
      t.escaped = true;
      if (plain != 0) {
        *w++ = plain;
        p += 2;
        continue;
      }
      if (s[p + 1] != 'u') return false;
      p += 2;
      long cp = hex4(s, p);
      if (cp < 0) return false;
      p += 4;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const long lo = p + 1 < n && s[p] == '\\' && s[p + 1] == 'u' ? hex4(s, p + 2) : -1;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else {
          t.decodable = false;  // the engine keeps a lone surrogate; UTF-8 cannot
        }
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        t.decodable = false;
      }
      if (t.decodable) w += encode_utf8(w, static_cast<std::uint32_t>(cp));
      continue;
    }
    if (c != '"') return false;  // a raw control character, or a backslash at the end
    t.end = p + 1;
    t.size = static_cast<std::size_t>(w - out);
    return true;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool lift_long_strings(std::string_view line, std::string& rest, std::vector<LongString>& taken, std::string& texts,
                       std::size_t from) {
  rest.clear();
  taken.clear();
  // Room for every string of the line decoded, and sixteen bytes more for the last copy.
  texts.resize(line.size() + 16);
  std::size_t kept = 0;  // texts up to here are those taken
  // Where the scan is: `depth` counts open brackets; at depth 1 inside one of the line's elements
  // that is an object, `member_key` is the key of the member whose value comes next.
  std::size_t depth = 0;
  std::size_t element = 0;
  bool in_element_object = false;
  bool expect_key = false;
  std::string_view member_key;
  std::vector<std::string_view> keys;  // of the element object being read
  std::size_t element_taken = 0;       // how many of `taken` belong to it
  std::size_t copied = 0;              // `line` up to here is in `rest`
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '"': {
        Token t;
        const bool member_value = in_element_object && depth == 1 && !expect_key;
        if (!read_string(line, i, t, texts.data() + kept)) return false;
        const std::string_view token = line.substr(i, t.end - i);
        const std::string_view text(texts.data() + kept, t.size);
        if (in_element_object && depth == 1 && expect_key) {
          member_key = token.substr(1, token.size() - 2);
          // Keys are compared as written: a line with an escaped one goes to the engine whole.
          if (t.escaped) return false;
          keys.push_back(member_key);
        } else if (member_value && t.escaped && t.decodable && token.size() >= from) {
          if (member_key == "__proto__") return false;
          if (!is_valid_utf8(text)) return false;
          rest.append(line.data() + copied, i - copied);
          rest += "null";
          copied = t.end;
          taken.push_back(LongString{element, std::string(member_key), text});
          kept += t.size;
          ++element_taken;
        }
        i = t.end;
        continue;
      }
      case '{':
      case '[':
        if (depth == 0) {
          in_element_object = c == '{';
          expect_key = true;
          keys.clear();
          element_taken = 0;
        }
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return false;
        if (--depth == 0 && in_element_object) {
          in_element_object = false;
          // The engine keeps the last of repeated keys where the first stood: such an object is
          // left whole to it.
          if (element_taken > 0) {
            std::sort(keys.begin(), keys.end());
            if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return false;
          }
        }
        break;
      case ':':
        if (depth == 1) expect_key = false;
        break;
      case ',':
        if (depth == 0) ++element;
        if (depth == 1) expect_key = true;
        break;
      default:
        break;
    }
    ++i;
  }
  if (depth != 0 || taken.empty()) return false;
  rest.append(line.data() + copied, line.size() - copied);
  return true;
}

}  // namespace zel::desktop
