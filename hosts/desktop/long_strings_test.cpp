// Long escaped strings taken out of a part: the rest parsed with the strings put back in their
// places is the value of the whole part, and what cannot be put back so stays in the text.
#include "hosts/desktop/long_strings.hpp"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zel::desktop {
namespace {

using Ordered = nlohmann::ordered_json;

struct Case {
  const char* name;
  std::string line;
  bool lifted;
  std::vector<std::pair<std::size_t, std::string>> where;  // element and key of each string taken
};

// Escapes of every kind JSON has, with raw multi-byte characters between them.
const std::string kEvery =
    R"(\"quoted\" back\\slash \/ \b\f\n\r\t \u0001\u001f\u007f caf\u00e9 caf)"
    "\xc3\xa9"
    R"( \u2028\u2029 )"
    "\xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x8e\x99"
    R"( \ud83c\udf99 \uD83C\uDF99 ]},[ end)";

TEST(LongStrings, TheRestWithTheStringsPutBackIsTheWholeValue) {
  const std::vector<Case> cases = {
      {"a member with every escape", R"({"id":"t0","raw":")" + kEvery + R"(","n":1.5})", true, {{0, "raw"}}},
      {"members of several elements, in order",
       R"({"a":"x\"y\"z long enough","b":[1,"in \"an\" array"]}, 7, "top \"level\" string", {"c":null,"a":"second\\one\\here"})",
       true,
       {{0, "a"}, {3, "a"}}},
      {"short and unescaped strings stay", R"({"a":"x\"y","b":"long but plain text","c":"long \"enough\" one"})", true,
       {{0, "c"}}},
      {"nested objects stay", R"({"a":{"b":"nested \"long\" string"},"c":"top \"long\" string"})", true, {{0, "c"}}},
      {"white space between tokens", " { \"a\" : \"spaced \\\"long\\\" value\" , \"b\" : 2 } , { } ", true, {{0, "a"}}},
      {"nothing long", R"({"a":"x\"y"},{"b":2})", false, {}},
      {"only a lone surrogate", R"({"a":"lone \udc00 surrogate here"})", false, {}},
      {"repeated keys", R"({"a":"first \"long\" value","a":"second"})", false, {}},
      {"an escaped key", R"({"\u0061":"escaped \"key\" value"})", false, {}},
      {"a __proto__ member", R"({"__proto__":"a \"prototype\" value"})", false, {}},
      {"not UTF-8", "{\"a\":\"bad \\\"long\\\" \xff byte\"}", false, {}},
      {"unterminated", R"({"a":"never \"ends)", false, {}},
      {"a raw control character", "{\"a\":\"raw \\\"long\\\" \x01 byte\"}", false, {}},
      {"an unknown escape", R"({"a":"unknown \"long\" \x escape"})", false, {}},
      {"unbalanced", R"({"a":"closed \"long\" twice"}})", false, {}},
      {"left open", R"({"a":"never \"long\" closed")", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rest;
    std::vector<LongString> taken;
    std::string texts;
    ASSERT_EQ(lift_long_strings(c.line, rest, taken, texts, 16), c.lifted);
    if (!c.lifted) continue;
    ASSERT_EQ(taken.size(), c.where.size());
    Ordered value = Ordered::parse("[" + rest + "]");
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].element, c.where[i].first);
      EXPECT_EQ(taken[i].key, c.where[i].second);
      EXPECT_TRUE(value[taken[i].element][taken[i].key].is_null());
      value[taken[i].element][taken[i].key] = std::string(taken[i].text);
    }
    EXPECT_EQ(value.dump(), Ordered::parse("[" + c.line + "]").dump());
  }
}

// The engine keeps a lone surrogate in a string, which UTF-8 cannot carry: that string stays.
TEST(LongStrings, ALoneSurrogateStaysInTheText) {
  std::string rest;
  std::vector<LongString> taken;
  std::string texts;
  const std::string line = R"({"a":"lone \ud800 surrogate here","b":"other \"long\" string"})";
  ASSERT_TRUE(lift_long_strings(line, rest, taken, texts, 16));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].key, "b");
  EXPECT_EQ(rest, R"({"a":"lone \ud800 surrogate here","b":null})");
}

TEST(LongStrings, EveryEscapeDecodesAsTheJsonReaderDecodesIt) {
  std::string rest;
  std::vector<LongString> taken;
  std::string texts;
  const std::string line = R"({"raw":")" + kEvery + R"("})";
  ASSERT_TRUE(lift_long_strings(line, rest, taken, texts, 16));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].text, Ordered::parse("\"" + kEvery + "\"").get<std::string>());
  EXPECT_EQ(rest, R"({"raw":null})");
}

}  // namespace
}  // namespace zel::desktop

namespace zel::desktop {
namespace {

// Strings are copied sixteen bytes at a time up to the first byte that ends or escapes: each escape
// and each plain byte at each place of such a stretch, and a quote or backslash just after it,
// decode as the JSON reader decodes them.
TEST(LongStrings, EveryEscapeAtEveryPlaceOfAStretchDecodes) {
  std::vector<std::string> pieces = {R"(\")", R"(\\)", R"(\/)", R"(\b)", R"(\f)", R"(\n)", R"(\r)", R"(\t)",
                                     R"(\u0000)", R"(\u001f)", R"(\u00e9)", R"(\u2028)", R"(\ud83c\udf99)",
                                     "\xc3\xa9", "\xf0\x9f\x8e\x99"};
  for (int b = 0x20; b < 0x7f; ++b)
    if (b != '"' && b != '\\') pieces.emplace_back(1, static_cast<char>(b));
  int failures = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at < 34; ++at) {
      const std::string body = std::string(at, 'q') + piece + R"(\"tail\\)" + std::string(at % 17, 'z');
      const std::string line = R"({"k":")" + body + R"("})";
      std::string rest, texts;
      std::vector<LongString> taken;
      const bool lifted = lift_long_strings(line, rest, taken, texts, 1);
      const std::string want = Ordered::parse("\"" + body + "\"").get<std::string>();
      if ((!lifted || taken.size() != 1 || taken[0].text != want) && ++failures <= 10)
        ADD_FAILURE() << "piece " << piece << " after " << at;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zel::desktop

namespace zel::desktop {
namespace {

// Stored JSON texts escape a quote every few bytes, and such runs are decoded sixteen bytes at a
// time: runs of every mix of escapes, plain and multi-byte characters and faults, starting at every
// place of a block, decode as the JSON reader decodes them, and a fault anywhere keeps the string in
// the text.
TEST(LongStrings, RunsOfMixedEscapesDecodeAtEveryPlace) {
  const std::vector<std::string> common = {"a", "b", "7", " ", ":", ",", "{", "}", R"(\")", R"(\")", R"(\")", R"(\/)"};
  const std::vector<std::string> rarer = {R"(\\)", R"(\n)", R"(\t)", R"(\u00e9)", R"(\ud83c\udf99)", "\xc3\xa9",
                                          "\xf0\x9f\x8e\x99", R"(\\\")", R"(\"\\)"};
  const std::vector<std::string> faults = {"\x01", R"(\x)", R"(\udc00)", "\xff"};
  std::mt19937 random(20261217);
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string body(round % 32, 'p');
    const std::size_t pieces = 8 + random() % 120;
    for (std::size_t i = 0; i < pieces; ++i) {
      const unsigned pick = random() % 100;
      if (pick < 85)
        body += common[random() % common.size()];
      else if (pick < 99 || round % 4 != 0)
        body += rarer[random() % rarer.size()];
      else
        body += faults[random() % faults.size()];
    }
    body += R"(\")";  // every string is escaped, so each is one to take out
    const std::string line = R"({"k":")" + body + R"(","n":1})";
    std::string rest, texts;
    std::vector<LongString> taken;
    const bool lifted = lift_long_strings(line, rest, taken, texts, 1);
    std::optional<std::string> want;
    try {
      want = Ordered::parse("\"" + body + "\"").get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
    const bool right = want ? lifted && taken.size() == 1 && taken[0].text == *want && rest == R"({"k":null,"n":1})"
                            : !lifted;
    if (!right && ++failures <= 5) ADD_FAILURE() << "round " << round << ": " << body;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zel::desktop
