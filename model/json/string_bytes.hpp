// The bytes a JSON string cannot hold as they are (a quote, a backslash, a byte below 0x20), found
// sixteen at a time; header-only so that the page's module, which links nothing of this library,
// shares it.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel::json {

// The characters written with an escape of one letter after the backslash, and that letter.
inline constexpr std::array<std::pair<char, char>, 7> kShortEscapes = {
    {{'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'"', '"'}, {'\\', '\\'}}};

// Bit i is set when p[i] is a quote, a backslash or below 0x20, for the sixteen bytes from p (all
// of them readable).
inline unsigned string_specials16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // Unsigned v <= 0x1F exactly when max(v, 0x1F) is 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) mask |= 1u << i;
  }
  return mask;
#endif
}

}  // namespace zel::json
