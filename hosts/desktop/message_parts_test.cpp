// The window's assembly of a call the page sent in parts.
#include "hosts/desktop/message_parts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zel::desktop {
namespace {

std::string part(const std::string& token, const std::string& text, bool last = false) {
  const char mark = last ? '\x02' : '\x01';
  return std::string(1, mark) + token + mark + text;
}

TEST(MessageParts, JoinsEachTokensPartsInOrderAndLeavesPlainMessagesAlone) {
  MessageParts parts;
  EXPECT_EQ(parts.feed(R"({"cmd":"x"})").kind, MessageParts::Kind::NotPart);
  EXPECT_EQ(parts.feed("").kind, MessageParts::Kind::NotPart);
  // Two calls in parts at once, interleaved; a part may be empty or carry the marks' bytes.
  EXPECT_EQ(parts.feed(part("a", "{\"cmd\":")).kind, MessageParts::Kind::Held);
  EXPECT_EQ(parts.feed(part("b", "{\"n\":")).kind, MessageParts::Kind::Held);
  EXPECT_EQ(parts.feed(part("a", "")).kind, MessageParts::Kind::Held);
  EXPECT_EQ(parts.feed(part("a", "\"y\x01\"")).kind, MessageParts::Kind::Held);
  auto a = parts.feed(part("a", "}", true));
  ASSERT_EQ(a.kind, MessageParts::Kind::Complete);
  EXPECT_EQ(a.message, "{\"cmd\":\"y\x01\"}");
  auto b = parts.feed(part("b", "1}", true));
  ASSERT_EQ(b.kind, MessageParts::Kind::Complete);
  EXPECT_EQ(b.message, "{\"n\":1}");
  // A token is done with once complete: its next part starts a new message.
  auto again = parts.feed(part("a", "z", true));
  EXPECT_EQ(again.message, "z");
}

TEST(MessageParts, RefusesMalformedPartsAndBoundsWhatItHolds) {
  MessageParts parts;
  for (const std::string bad : {std::string("\x01no end"), std::string("\x01\x01text"), part(std::string(65, 't'), "x")})
    EXPECT_EQ(parts.feed(bad).kind, MessageParts::Kind::Invalid) << bad;
  // Past the most open tokens, the oldest is forgotten: its last part then holds only itself.
  for (int i = 0; i <= static_cast<int>(MessageParts::kMaxOpen); i++) parts.feed(part("t" + std::to_string(i), "old"));
  EXPECT_EQ(parts.feed(part("t1", "!", true)).message, "old!");
  EXPECT_EQ(parts.feed(part("t0", "!", true)).message, "!");
}

}  // namespace
}  // namespace zel::desktop
