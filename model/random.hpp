// Random bytes, tokens and version-4 UUIDs from one source with one failure rule.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace zel {

// Fills `out` from the kernel (getrandom). An interrupted or short call is retried; when the
// kernel cannot give bytes, OpenSSL's generator (itself seeded by the kernel) fills the rest.
// Only when both fail is the result an error; it never aborts and never waits without end.
bool random_bytes(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hexadecimal, or the error `failure` when there is no source.
Result<std::string> random_hex(std::size_t bytes, std::string failure);

// Whether a secret given equals the one kept, in a time that tells nothing of where they differ.
bool same_secret(std::string_view given, std::string_view kept);

// A random version-4 UUID in lower-case hyphenated form. Identifiers must not fail, so without
// any random source the bits come from the clock, the process and a counter instead.
std::string new_uuid();

namespace detail {
// The two sources, replaceable so that tests can make them fail.
struct RandomSources {
  std::function<ssize_t(unsigned char*, std::size_t)> kernel;  // getrandom's contract, errno set
  std::function<bool(unsigned char*, std::size_t)> fallback;
};
bool random_bytes_from(std::span<unsigned char> out, const RandomSources& sources);
std::string uuid_from_bytes(const unsigned char (&b)[16]);
}  // namespace detail

}  // namespace zel
