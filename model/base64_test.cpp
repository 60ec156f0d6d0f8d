// Standard Base64: the RFC 4648 vectors both ways, and the texts the strict decoder refuses.
#include "model/base64.hpp"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The last pair reaches both symbols of the alphabet: 0xFB 0xFF splits into 62, 63 and 60, hence
  // "+/8=".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
  };
  for (auto [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
  // Covers the zero byte and those from 0x80 up; 256 is 85 groups of three and one byte over, so
  // the text also ends in "==".
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesAnythingButStrictPaddedText) {
  // Wrong lengths, padding too early in a group, the '-' and '_' of the URL alphabet, a group of
  // padding alone, and padding before the last group.
  for (std::string_view text : {"Zg", "Zg=", "Zm9", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zm9v====", "Zg==Zg=="})
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

}  // namespace
}  // namespace zel
