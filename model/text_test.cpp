// UTF-8 checks, time stamps and identifiers.
#include "model/text.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zel {
namespace {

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
  EXPECT_EQ(rfc3339(base + microseconds{123400}), "2025-03-01T09:05:07.123400+00:00");
  EXPECT_EQ(rfc3339(base + nanoseconds{5}), "2025-03-01T09:05:07.000000005+00:00");
}

TEST(Text, UuidIsVersion4LowerCase) {
  std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = new_uuid(), b = new_uuid();
  EXPECT_TRUE(std::regex_match(a, re)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zel
