// Long escaped strings taken out of a part before the page's engine parses it (long_strings.hpp).
#include "hosts/desktop/long_strings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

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

// The escape at s[p] (a backslash) decoded to `w`; advances both. False when it is not one of
// JSON's.
bool read_escape(std::string_view s, std::size_t& p, char*& w, Token& t) {
  const std::size_t n = s.size();
  if (p + 1 >= n) return false;
  t.escaped = true;
  // The escapes of one character first: by far the most of a stored JSON text's.
  const char plain = kUnescaped[static_cast<unsigned char>(s[p + 1])];
  if (plain != 0) {
    *w++ = plain;
    p += 2;
    return true;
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
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
#define ZEL_LEFT_PACK 1

// For each set of bytes to drop from eight (bit i: byte i), the shuffle that moves the others to
// the front in order (and zeroes the rest).
constexpr std::array<std::array<std::uint8_t, 16>, 256> kLeftPack = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned drop = 0; drop < 256; ++drop) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (!(drop & (1u << i))) table[drop][at++] = static_cast<std::uint8_t>(i);
    while (at < 16) table[drop][at++] = 0x80;
  }
  return table;
}();

// How many of eight bytes are kept for each set of bytes to drop.
constexpr std::array<std::uint8_t, 256> kKept = [] {
  std::array<std::uint8_t, 256> kept{};
  for (unsigned drop = 0; drop < 256; ++drop) kept[drop] = static_cast<std::uint8_t>(8 - std::popcount(drop));
  return kept;
}();

// Decodes, sixteen bytes at a time, the run of the string at in[p] made only of plain bytes and
// escaped quotes or slashes (a stored JSON text within a JSON text: a quote escaped every few
// bytes): the backslashes are dropped in one shuffle per half block. Stops at the first block
// that holds anything else (the string's end, another escape, a control character), which the
// caller then reads a byte at a time.
__attribute__((target("ssse3"))) void decode_plain_run(const char* in, std::size_t n, std::size_t& p, char*& w,
                                                       Token& t) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (p + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    unsigned b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    const unsigned q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const unsigned c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, control), control)));
    if ((b | q | c) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      p += 16;
      w += 16;
      continue;
    }
    if (c != 0) return;  // a control character: for the caller
    // A backslash in the last byte escapes the next block's first: it waits for that block.
    const unsigned len = (b & 0x8000) ? 15 : 16;
    b &= 0x7FFF;
    const unsigned escaped = b << 1;
    const unsigned s = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash)));
    // The string's end, or an escape of anything else (a backslash, b, f, n, r, t, u): for the caller.
    if ((q & ~escaped) != 0 || (escaped & ~(q | s)) != 0) return;
    t.escaped = true;
    const unsigned low = b & 0xFF, high = b >> 8;
    const __m128i first = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeftPack[low].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), first);
    w += kKept[low];
    const __m128i second = _mm_shuffle_epi8(_mm_srli_si128(v, 8),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeftPack[high].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), second);
    w += kKept[high] - (16 - len);
    p += len;
  }
}

bool have_left_pack() {
  static const bool have = [] {
    __builtin_cpu_init();  // the module may be loaded before the processor's features are read
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}
#endif

// Reads the string token at s[at] (a quote) and decodes it to `out`, which has room for the rest of
// `s` and sixteen bytes more: decoded text is never longer than its token. False when the token is
// not one of JSON (unterminated, a raw control character, an unknown escape). Runs of plain bytes
// and escaped quotes go sixteen bytes at a time where the processor can shuffle bytes; elsewhere,
// and for what such a run stops at, sixteen bytes are copied at a time and the copy goes on from
// the first of them that ends the token or escapes.
bool read_string(std::string_view s, std::size_t at, Token& t, char* out) {
  const std::size_t n = s.size();
  std::size_t p = at + 1;
  char* w = out;
#if defined(ZEL_LEFT_PACK)
  const bool left_pack = have_left_pack();
#endif
  for (;;) {
#if defined(ZEL_LEFT_PACK)
    if (left_pack) decode_plain_run(s.data(), n, p, w, t);
#endif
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
    if (c == '"') {
      t.end = p + 1;
      t.size = static_cast<std::size_t>(w - out);
      return true;
    }
    if (c != '\\' || !read_escape(s, p, w, t)) return false;  // a raw control character, or no escape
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
