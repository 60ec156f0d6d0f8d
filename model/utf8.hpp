// Decoding and encoding one UTF-8 character; header-only so that the JSON reader below this library shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zel {

// One character read from UTF-8 text.
struct Utf8Char {
  char32_t cp;      // U+FFFD when the sequence is ill-formed
  std::size_t len;  // bytes of the sequence; when ill-formed, of its maximal subpart (at least 1)
  bool valid;       // a well-formed, shortest-form scalar value
  bool truncated;   // ill-formed only because the text ends inside the sequence
};

// Decodes the character that starts at s[i] (i < s.size()).
inline Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) return {lead, 1, true, false};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte; later ones are 80-BF
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false, false};
  }
  for (std::size_t got = 0; got < need; ++got) {
    const std::size_t k = i + 1 + got;
    if (k >= s.size()) return {0xFFFD, 1 + got, false, true};
    const unsigned char c = b(k);
    if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) return {0xFFFD, 1 + got, false, false};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, 1 + need, true, false};
}

// Writes the UTF-8 form of `cp` (a scalar value) at `out`, which has room for four bytes; returns
// the bytes written.
inline std::size_t encode_utf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace zel
