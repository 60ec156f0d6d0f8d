// The random source's failure rule, tokens and UUIDs.
#include "model/random.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <vector>

namespace zel {
namespace {

// A kernel source that answers with the scripted results in turn: a positive count gives that
// many 0xAA bytes, a negative one fails with that errno.
struct ScriptedKernel {
  std::vector<long> script;
  // Counts the calls, including those past the end of the script, so that a test can bound the
  // retries.
  size_t calls = 0;
  ssize_t operator()(unsigned char* p, size_t n) {
    // Once the script is used up, further calls fail with ENOSYS, which random_bytes_from does not
    // retry.
    long step = calls < script.size() ? script[calls] : -ENOSYS;
    ++calls;
    if (step < 0) {
      errno = static_cast<int>(-step);
      return -1;
    }
    // A scripted count larger than the space left is cut down, so the buffer is not overrun; a
    // scripted zero writes nothing and returns 0.
    size_t k = std::min(n, static_cast<size_t>(step));
    std::memset(p, 0xAA, k);
    return static_cast<ssize_t>(k);
  }
};

TEST(Random, KernelInterruptionsAndShortReadsFallbackAndFailure) {
  struct Case {
    const char* name;
    std::vector<long> script;
    bool fallback_works;
    bool ok;
    size_t kernel_bytes;  // how many leading bytes came from the kernel
  } cases[] = {
      {"whole at once", {16}, true, true, 16},
      {"interrupted, then short reads", {-EINTR, 5, -EINTR, 11}, false, true, 16},
      {"no getrandom: the rest from the fallback", {6, -ENOSYS}, true, true, 6},
      {"a zero-length answer is not waited on", {0}, true, true, 0},
      {"both sources fail", {-EFAULT}, false, false, 0},
      {"a signal storm ends in the fallback", std::vector<long>(1000, -EINTR), true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedKernel kernel{c.script};
    size_t fallback_calls = 0;
    // std::function stores a copy of its target, so without std::ref the calls would be counted on
    // that copy and kernel.calls would stay 0.
    detail::RandomSources sources{std::ref(kernel), [&](unsigned char* p, size_t n) {
                                    ++fallback_calls;
                                    // A filler unlike the kernel's 0xAA lets the byte check below
                                    // tell which source wrote each position.
                                    std::memset(p, 0x55, n);
                                    return c.fallback_works;
                                  }};
    unsigned char out[16] = {};
    EXPECT_EQ(detail::random_bytes_from(out, sources), c.ok);
    // The storm script holds 1000 interruptions, so staying under 100 calls shows that the loop
    // gives up by its own limit.
    EXPECT_LT(kernel.calls, 100u);
    // After a failure the buffer's content is not promised, so only the result is checked.
    if (!c.ok) continue;
    for (size_t i = 0; i < sizeof out; ++i) EXPECT_EQ(out[i], i < c.kernel_bytes ? 0xAA : 0x55) << i;
    // The fallback is asked once for the whole remainder: with 6 kernel bytes it gets a single
    // call for 10, and with all 16 none.
    EXPECT_EQ(fallback_calls, c.kernel_bytes == sizeof out ? 0u : 1u);
  }
}

TEST(Random, HexTokensHaveTheAskedLengthAndDiffer) {
  auto a = random_hex(16, "none"), b = random_hex(16, "none");
  ASSERT_TRUE(a.ok() && b.ok());
  // Each byte gives two digits, so 16 bytes make 32.
  EXPECT_TRUE(std::regex_match(*a, std::regex("^[0-9a-f]{32}$"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST(Random, UuidIsVersion4LowerCase) {
  std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = new_uuid(), b = new_uuid();
  EXPECT_TRUE(std::regex_match(a, re)) << a;
  EXPECT_NE(a, b);
  for (int i = 0; i < 50; ++i) {
    std::string id = new_uuid();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Position 19 is the first digit of byte 8, whose top bits are 10, which leaves only 8, 9, a
    // and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-');
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  }
  // With all bits set, the digits that are not f are exactly those the version and variant bits
  // force.
  const unsigned char ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(detail::uuid_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(Random, TokenCheckComparesWholeSecretsAndAdmitsNoneWithoutAToken) {
  // The two answers part only for the pair of empty texts, which are equal but admit nobody. The
  // last row gives its length explicitly, so the NUL counts and three bytes meet two.
  struct Case {
    std::string_view presented, expected;
    bool same, admitted;
  } cases[] = {
      {"abc123", "abc123", true, true}, {"abc124", "abc123", false, false}, {"abc12", "abc123", false, false},
      {"abc1234", "abc123", false, false}, {"", "abc123", false, false},  {"", "", true, false},
      {std::string_view("ab\0", 3), "ab", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_secret(c.presented, c.expected), c.same) << c.presented << " / " << c.expected;
    EXPECT_EQ(token_matches(c.presented, c.expected), c.admitted) << c.presented << " / " << c.expected;
  }
}

}  // namespace
}  // namespace zel
