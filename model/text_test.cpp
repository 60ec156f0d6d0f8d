// UTF-8 decoding and checks, white space, ASCII case and time stamps.
#include "model/text.hpp"

#include <gtest/gtest.h>

namespace zel {
namespace {

// The lossy column expects one U+FFFD per rejected byte, not per sequence: E2 82 turns into two
// marks, although decode_utf8 reports those two bytes as a single fault of length 2.
TEST(Text, Utf8ValidityAndLossyConversion) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA7", true, "\xF0\x9F\x8E\xA7"},
      {"a\xE9z", false, "a\xEF\xBF\xBDz"},            // Latin-1 byte
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_utf8_lossy(c.in), c.lossy) << c.in;
  }
}

// The length tells a caller how far to step after a fault. For E2 82 41 it is 2, so the next
// decode starts at "A" and the letter survives; for E0 80 80 it is 1, because 80 lies below the A0
// that E0 demands.
TEST(Text, DecodesOneCharacterWithItsMaximalIllFormedSubpart) {
  // One literal is split before "A" because a hex escape takes in every hex digit after it, so
  // \x82A would be read as one escape.
  struct Case {
    std::string in;
    char32_t cp;
    size_t len;
    bool valid, truncated;
  } cases[] = {
      {"A", 'A', 1, true, false},
      {"\xC3\xA9x", 0xE9, 2, true, false},
      {"\xE2\x80\xAF", 0x202F, 3, true, false},
      {"\xF0\x9F\x8E\xA7", 0x1F3A7, 4, true, false},
      {"\x80", 0xFFFD, 1, false, false},              // stray continuation byte
      {"\xC0\xAF", 0xFFFD, 1, false, false},          // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false, false},      // overlong second byte
      {"\xED\xA0\x80", 0xFFFD, 1, false, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false, false},  // above U+10FFFF
      {"\xE2\x82"
       "A",
       0xFFFD, 2, false, false},             // broken off before a character
      {"\xE2\x82", 0xFFFD, 2, false, true},  // the text ends inside
      {"\xF0\x9F\x8E", 0xFFFD, 3, false, true},
  };
  for (const auto& c : cases) {
    Utf8Char got = decode_utf8(c.in, 0);
    EXPECT_EQ(got.cp, c.cp) << c.in;
    EXPECT_EQ(got.len, c.len) << c.in;
    EXPECT_EQ(got.valid, c.valid) << c.in;
    EXPECT_EQ(got.truncated, c.truncated) << c.in;
  }
}

TEST(Text, FirstUtf8FaultPastLongAsciiRuns) {
  EXPECT_FALSE(first_utf8_fault(std::string(40, 'a') + "\xC3\xA9" + std::string(9, 'b')));
  // The index counts bytes, so 19 letters put the fault at 19. E2 is followed by 28, which is no
  // continuation byte, hence a length of 1.
  auto f = first_utf8_fault(std::string(19, 'a') + "\xE2\x28\xA1");
  // Ends the test here on an empty result, before the lines below dereference it.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, 19u);
  EXPECT_EQ(f->len, 1u);
  EXPECT_FALSE(f->truncated);
  // F0 announces four bytes and the text stops after two, both acceptable so far, which makes this
  // a truncation.
  f = first_utf8_fault("abc\xF0\x9F");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->index, 3u);
  EXPECT_TRUE(f->truncated);
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("MiXeD.TRM \xC3\x89"), "mixed.trm \xC3\x89");
  EXPECT_TRUE(iequals_ascii("Content-Type", "content-TYPE"));
  // The two letters differ by case in Unicode, but in UTF-8 by a byte outside A-Z (89 against A9),
  // so they stay unequal.
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(iequals_ascii("abc", "abcd"));
  EXPECT_TRUE(ends_with_ascii_ci("Hearing.TRM", ".trm"));
  // The suffix is one byte longer than the text, which must give false rather than read before its
  // start.
  EXPECT_FALSE(ends_with_ascii_ci("trm", ".trm"));
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  srt \t", "srt"},
      {"\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xAF\n", "a b"},  // no-break, ideographic, narrow no-break spaces
      {" \t\r\n\xC2\x85", ""},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},              // a zero-width space is not white space
      {" \xFF ", "\xFF"},                                     // a stray byte is text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Text, Rfc3339FractionDigits) {
  using namespace std::chrono;
  auto base = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{5} + seconds{7};
  EXPECT_EQ(rfc3339(base), "2025-03-01T09:05:07+00:00");
  EXPECT_EQ(rfc3339(base + milliseconds{123}), "2025-03-01T09:05:07.123+00:00");
  // 123400 microseconds are 123.4 ms: three digits cannot hold that, so six are written, trailing
  // zeros included.
  EXPECT_EQ(rfc3339(base + microseconds{123400}), "2025-03-01T09:05:07.123400+00:00");
  // Compiles only where system_clock ticks in nanoseconds or finer, since a time point does not
  // convert implicitly to a coarser one.
  EXPECT_EQ(rfc3339(base + nanoseconds{5}), "2025-03-01T09:05:07.000000005+00:00");
}

TEST(Text, HexDigitValues) {
  // The rejected characters include the direct neighbours of the accepted ranges: "/" and ":"
  // around the digits, "@" and "G" around A-F, "`" and "g" around a-f.
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},
                                        {' ', -1}, {'\0', -1}, {'\xC3', -1}};
  for (auto [c, v] : cases) EXPECT_EQ(hex_value(c), v) << int(static_cast<unsigned char>(c));
}

}  // namespace
}  // namespace zel
