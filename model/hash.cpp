// SipHash-1-3 with a zero key, the stable hash of texts.
#include "model/hash.hpp"

namespace zel {
namespace {

// Hashes a text as 64-bit words: stable_text_hash feeds eight bytes at a time to SipState, mixes
// in a last word holding the leftover bytes and the length, and finishes with three rounds.
// stable_text_hash_hex only spells out that result.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t stable_text_hash(std::string_view text) {
  std::string msg(text);
  msg.push_back(static_cast<char>(0xFF));
  SipState s;
  const size_t n = msg.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    // Shifting bytes into place gives the same word whatever the machine's byte order; the
    // unsigned cast keeps bytes from 0x80 up from being sign-extended.
    for (int k = 0; k < 8; ++k) m |= uint64_t(static_cast<unsigned char>(msg[i + k])) << (8 * k);
    s.block(m);
  }
  // The length includes the 0xFF byte: "a" gives n = 2 and the last word 0x020000000000FF61.
  uint64_t last = uint64_t(n & 0xFF) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= uint64_t(static_cast<unsigned char>(msg[i + k])) << (8 * k);
  s.block(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string stable_text_hash_hex(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  uint64_t h = stable_text_hash(text);
  std::string out(16, '0');
  for (int d = 15; d >= 0; --d, h >>= 4) out[d] = hex[h & 15];
  return out;
}

}  // namespace zel
