// Random bytes, tokens and version-4 UUIDs.
#include "model/random.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "model/crypto_library.hpp"
#include "model/hash.hpp"

namespace zel {
namespace detail {

// Fills buffers with random bytes, first from the kernel and then, for whatever is still empty,
// from OpenSSL, and turns them into hexadecimal tokens and UUIDs. random_bytes hands the shared
// system sources to random_bytes_from, and both random_hex and new_uuid draw through it. A failure
// comes back as false or as the caller's error text, except in new_uuid, which then hashes clock,
// process id and counter. The secret comparisons use the same OpenSSL handle.
bool random_bytes_from(std::span<unsigned char> out, const RandomSources& sources) {
  // A signal storm must not keep us here: after this many interruptions the fallback decides.
  constexpr int kMaxInterruptions = 64;
  std::size_t got = 0;
  int interruptions = 0;
  while (got < out.size()) {
    // A short answer resumes where it stopped: after 5 of 16 bytes the next call asks for 11 at
    // offset 5.
    ssize_t n = sources.kernel(out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    // Interruptions add up over the whole fill and are not reset by progress, so the 64th one ends
    // the loop.
    if (n < 0 && errno == EINTR && ++interruptions < kMaxInterruptions) continue;
    break;  // no bytes and no reason to expect any on the next call
  }
  if (got == out.size()) return true;
  while (got < out.size()) {
    // RAND_bytes takes an int length, and the cast in system_sources relies on this cap.
    std::size_t chunk = std::min<std::size_t>(out.size() - got, INT_MAX);
    if (!sources.fallback(out.data() + got, chunk)) return false;
    got += chunk;
  }
  return true;
}

std::string uuid_from_bytes(const unsigned char (&in)[16]) {
  unsigned char b[16];
  std::memcpy(b, in, sizeof b);
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xFF
  // turns into 0x4F and 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace detail

namespace {

const detail::RandomSources& system_sources() {
  static const detail::RandomSources sources{
      [](unsigned char* p, std::size_t n) { return ::getrandom(p, n, 0); },
      [](unsigned char* p, std::size_t n) {
        auto crypto = crypto_library();
        return crypto && (*crypto)->RAND_bytes(p, static_cast<int>(n)) == 1;
      }};
  return sources;
}

}  // namespace

bool random_bytes(std::span<unsigned char> out) { return detail::random_bytes_from(out, system_sources()); }

Result<std::string> random_hex(std::size_t bytes, std::string failure) {
  std::string raw(bytes, '\0');
  if (!random_bytes({reinterpret_cast<unsigned char*>(raw.data()), raw.size()})) return err(std::move(failure));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string new_uuid() {
  unsigned char b[16];
  if (!random_bytes(b)) {
    // Unique within the process and unlikely to meet another's; identifiers are not secrets.
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string seed =
        std::to_string(now) + "/" + std::to_string(::getpid()) + "/" + std::to_string(counter.fetch_add(1));
    // The two halves need different seeds, or they would be equal.
    const uint64_t h1 = stable_text_hash(seed), h2 = stable_text_hash(seed + "#");
    std::memcpy(b, &h1, 8);
    std::memcpy(b + 8, &h2, 8);
  }
  return detail::uuid_from_bytes(b);
}

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  // Without the library no secret is taken as matching.
  auto crypto = crypto_library();
  return crypto && (*crypto)->CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool token_matches(std::string_view presented, std::string_view expected) {
  // An empty expected token admits nobody, although same_secret can find two empty texts equal.
  return !expected.empty() && same_secret(presented, expected);
}

}  // namespace zel
