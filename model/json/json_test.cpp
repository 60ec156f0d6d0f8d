// Tests of the strict reader, the exact writer and describe().
#include <gtest/gtest.h>

#include <cstdio>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "model/json/json.hpp"

namespace zel::json {
namespace {

// Starts from an empty string, so the result is exactly what append_f64 appends. Later tests use
// it as the writer's answer for a single double.
std::string f64(double d) {
  std::string s;
  append_f64(s, d);
  return s;
}

// The parameter stays a float on purpose: widened to double first, 0.1f would print as
// 0.10000000149011612 instead of 0.1.
std::string f32(float f) {
  std::string s;
  append_f32(s, f);
  return s;
}

TEST(NumberLayout, Doubles) {
  // The pairs sit on both edges of the plain range: 1e15 still prints all sixteen digits and ".0"
  // while 1e16 turns to exponent form, and 1e-5 is plain while 1e-6 is not. Negative zero keeps
  // its sign, and NaN and infinity become null because JSON has no text for them.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {2500.0, "2500.0"},
      {123.456, "123.456"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e23, "1e23"},
      {1.234e33, "1.234e33"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e-5, "0.00001"},
      {0.0001234, "0.0001234"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f64(value), text) << text;
}

// Only the lower edge moves. 5e-5 has decimal exponent -5, so it is plain with a limit of -5 and
// "5e-5" with -4; 1.25e-3 falls below a limit of -2 in the same way. The upper edge stays put:
// 9.5e15 is plain and 1e16 is not, whatever the limit.
TEST(NumberLayout, TheShortestFormMovesItsPlainRangeToTheGivenExponent) {
  struct Case {
    double value;
    int lowest_plain;
    const char* text;
  } cases[] = {
      {5e-5, -5, "0.00005"},  {5e-5, -4, "5e-5"},   {1e-4, -4, "0.0001"},  {1.25e-3, -2, "1.25e-3"},
      {0.0, -4, "0.0"},       {-0.0, -4, "-0.0"},   {-2.5, -4, "-2.5"},    {1e16, -4, "1e16"},
      {9.5e15, -4, "9500000000000000.0"},           {0.05, -4, "0.05"},    {123.0, 0, "123.0"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_shortest(s, c.value, c.lowest_plain);
    EXPECT_EQ(s, c.text) << c.value << " from " << c.lowest_plain;
  }
}

// Fewer digits identify a float than a double. The largest float comes out as 3.4028235e38, where
// the same value printed as a double would need 3.4028234663852886e38.
TEST(NumberLayout, FloatsUseTheirOwnShortestDigits) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},
      {26.666666f, "26.666666"},
      {-0.5f, "-0.5"},
      {0.0f, "0.0"},
      {16777216.0f, "16777216.0"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f32(value), text) << text;
}

// The significant digits of a number's text and the decimal exponent of its first digit:
// "2500.0" and "2.5e3" both give {"25", 3}.
std::pair<std::string, int> significant(std::string_view text) {
  // The sign is dropped here, so this comparison alone cannot see a wrong sign; the caller's
  // comparison of bits does.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  size_t e = text.find_first_of("eE");
  int exp = 0;
  if (e != std::string_view::npos) {
    std::string_view t = text.substr(e + 1);
    // std::from_chars refuses a leading plus, but std::to_chars writes one in scientific form
    // ("1e+23"). Left in place, it would leave exp at 0.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    std::from_chars(t.data(), t.data() + t.size(), exp);
    text = text.substr(0, e);
  }
  size_t point = text.find('.');
  std::string digits;
  for (char c : text)
    if (c != '.') digits += c;
  // Digits ahead of the point, counted with leading zeros; without a point the whole mantissa
  // counts, so "1e16" gives 1.
  int before = static_cast<int>(point == std::string_view::npos ? text.size() : point);
  // Needs at least one digit other than zero: for a zero text nothing is found and the exponent
  // returned would mean nothing, so callers must keep zero out.
  size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  // For "0.00001" the digits are "000001", with one before the point and five leading zeros,
  // giving 0 + 1 - 5 - 1 = -5. For "1e-05" it is -5 + 1 - 0 - 1 = -5, so both layouts compare
  // equal.
  return {digits, exp + before - static_cast<int>(lead) - 1};
}

// A million doubles over every exponent, the subnormals and the integers around 2^53: each is
// written with the shortest digits that read back as the same double (std::to_chars's), and the
// C library's reader and our own read the text back to the same bits.
TEST(NumberLayout, EveryDoubleIsWrittenInTheShortestFormThatReadsBack) {
  // A fixed seed gives the same values on each run, so a reported failure can be reproduced.
  std::mt19937_64 rng(20261217);
  // Bits are compared rather than values because == calls 0.0 and -0.0 equal. memcpy is the
  // defined way to see a double's bits; a pointer cast would break the aliasing rules.
  auto bits_of = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  auto from_bits = [](uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
  };
  // Hand-picked edges: the smallest subnormal, the largest subnormal beside the smallest normal,
  // the largest finite double, and 9007199254740993.0, which is 2^53 + 1 and rounds to 2^53 when
  // compiled.
  std::vector<double> values = {7.557765478607682e111, 5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
                                1.7976931348623157e308, 0.1, 0.3, 1e23, 9007199254740993.0, 4.35e-5};
  values.reserve(1'000'000);
  // Random bits reach both signs and every exponent. Infinities and NaNs are dropped because they
  // are written as null and cannot be read back.
  while (values.size() < 600'000) {
    double d = from_bits(rng());
    if (std::isfinite(d)) values.push_back(d);
  }
  while (values.size() < 800'000) values.push_back(from_bits(rng() & 0x800FFFFFFFFFFFFFull));  // subnormal
  // The sum is made in integers and rounded only by the cast, so above 2^53 odd sums fall on an
  // even neighbour and some values repeat. These lie below 1e16 and print plain.
  for (int64_t i = -50'000; i < 50'000; ++i) values.push_back(static_cast<double>((int64_t{1} << 53) + i));
  // Around 2^54 the spacing of doubles changes from 2 to 4. These values are above 1e16, so the
  // same kind of long integer is tested in exponent form too.
  for (int64_t i = -50'000; i < 50'000; ++i) values.push_back(std::ldexp(1.0, 54) + static_cast<double>(2 * i));
  // 600,000 random, 200,000 subnormal and twice 100,000 integers; a change to one group must keep
  // this sum in step.
  ASSERT_EQ(values.size(), 1'000'000u);

  int failures = 0;
  for (double d : values) {
    if (d == 0) continue;  // zero has its own layout, tested above
    const std::string text = f64(d);
    char ref[64];
    // Without a precision argument std::to_chars gives the shortest digits that round-trip. It
    // writes no terminating NUL, so the returned end pointer is what bounds the text.
    auto end = std::to_chars(ref, ref + sizeof ref, d, std::chars_format::scientific).ptr;
    const double by_libc = std::strtod(text.c_str(), nullptr);
    auto ours = parse(text);
    // Digits and exponent are compared through significant(), since the reference is in scientific
    // form and ours may be plain. ours is only dereferenced after ok() has held.
    const bool same = significant(text) == significant(std::string_view(ref, end - ref)) &&
                      bits_of(by_libc) == bits_of(d) && ours.ok() && bits_of(ours->get<double>()) == bits_of(d);
    if (!same && ++failures <= 10) ADD_FAILURE() << text << " for " << std::string(ref, end);
  }
  // Only the first ten failures are printed, to keep the log readable; this check fails the test
  // and shows the full count.
  EXPECT_EQ(failures, 0);
}

TEST(NumberLayout, WrittenFloatsReadBackExactly) {
  for (double d : {0.1, 1.0 / 3.0, 1e16, 1.5e-7, 5e-324, 1.7976931348623157e308, 123456789.125, -2.5e-300}) {
    auto v = parse(f64(d));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->get<double>(), d) << f64(d);
  }
}

// Long texts are escaped through a buffer a few kilobytes long: texts of every density of escapes,
// with escapes across the buffer's edges, come out as a reference writer writes them.
TEST(Writer, LongTextsWithEscapesComeOutByteForByte) {
  std::mt19937 rng(7);
  // The length is explicit, and picks start at index 3, so "abc" is not drawn. Of the nine bytes
  // that are, blank, slash and 0x7f need no escape; density is therefore the chance of a special
  // byte, not of an escape.
  const std::string alphabet("abc \"\\/\n\t\x01\x1f\x7f", 12);
  for (int density : {0, 1, 10, 50, 100}) {
    for (size_t len : {size_t{1}, size_t{4089}, size_t{4090}, size_t{4096}, size_t{9000}, size_t{70000}}) {
      std::string text;
      while (text.size() < len) {
        if (static_cast<int>(rng() % 100) < density) text += alphabet[3 + rng() % 9];
        else text += static_cast<char>('a' + rng() % 26);
      }
      // The bracket already in the string shows that append_quoted adds to its target and leaves
      // what was there alone.
      std::string out = "[";
      append_quoted(out, text);
      // dump() can serve as the reference because the text is pure ASCII; it would throw on bytes
      // that are not valid UTF-8.
      EXPECT_EQ(out, "[" + nlohmann::json(text).dump()) << "density " << density << ", length " << len;
    }
  }
}

// Texts are scanned eight bytes at a time for the first byte to escape: each byte value at each
// place of a word, after bytes just below and above the escaped ones, comes out as written one
// byte at a time.
TEST(Writer, EveryByteAtEveryPlaceOfAWordIsWrittenAsItsEscape) {
  // Written by hand because the bytes tested here are often not valid UTF-8, which nlohmann's
  // dump() rejects and append_quoted is expected to pass through unchanged.
  auto reference = [](std::string_view s) {
    std::string r = "\"";
    // The loop variable must be unsigned: where char is signed, bytes from 0x80 up would be
    // negative and wrongly take the branch for control characters.
    for (unsigned char c : s) {
      const char* two = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                        : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
      if (two) {
        r += two;
      } else if (c < 0x20) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        r += u;
      } else {
        r += static_cast<char>(c);
      }
    }
    return r + '"';
  };
  // The heads have lengths 0, 1, 7, 8, 9 and 11, which shifts the tested byte against the word
  // grid. Their bytes are neighbours of the escaped ones (0x21 and 0x23 around the quote, 0x5b and
  // 0x5d around the backslash) or escaped ones with the top bit set, such as 0xa2 and 0xdc, where
  // a word-wide test could misfire.
  const std::string before[] = {"", "a", std::string(7, '\x21'), std::string(8, '\x1f'), std::string(9, '\xa2'),
                                "\x23\x5b\x5d\x80\x9f\xa0\xdc\xff\x7f\x20\x21"};
  int failures = 0;
  for (const std::string& head : before) {
    for (int b = 0; b < 256; ++b) {
      // Seventeen offsets cover each place in two whole words and the first of a third.
      for (size_t at = 0; at < 17; ++at) {
        // The quote in the tail makes sure that the scan still finds an escape after the tested
        // byte, whether or not that byte was one.
        std::string text = head + std::string(at, 'q') + static_cast<char>(b) + "tail\"end";
        std::string out;
        append_quoted(out, text);
        if (out != reference(text) && ++failures <= 10) ADD_FAILURE() << "byte " << b << " after " << head.size() + at;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Writer, StringEscapes) {
  // Inputs are std::string so that the case with \x00 keeps its three bytes. Slash, 0x7f and UTF-8
  // text are expected unescaped.
  const std::pair<std::string, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"é😀", "\"é😀\""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(write(Value(in)), out);
    auto back = parse(out);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->get<std::string>(), in);
  }
}

TEST(Writer, ValuesSortKeysAndKeepNumberKinds) {
  // The number's kind decides the output: 2.0 stays floating, 1e2 becomes 100.0 because an
  // exponent makes it floating, and 18446744073709551615 is the largest unsigned integer. "B"
  // comes before "a" since 0x42 is below 0x61.
  auto v = parse(R"( {"b":1,"a":[true,false,null,"x",-3,18446744073709551615,2.0,1e2],"B":{}} )");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(write(*v), R"({"B":{},"a":[true,false,null,"x",-3,18446744073709551615,2.0,100.0],"b":1})");
  // Byte order, not code point or locale order: "é" (0xC3 0xA9) sorts after "z".
  EXPECT_EQ(write(*parse(R"({"é":1,"z":2,"Z":3,"":4})")), R"({"":4,"Z":3,"z":2,"é":1})");
}

TEST(Writer, PrettyForm) {
  // Empty containers stay on one line even deep inside a laid-out object, and members are sorted
  // just as in the compact form.
  auto v = parse(R"({"d":"x","b":[1,{}],"a":{"c":[]}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_pretty(*v),
            "{\n"
            "  \"a\": {\n"
            "    \"c\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"d\": \"x\"\n"
            "}");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value(5)), "5");
}

TEST(Reader, AcceptedTexts) {
  // Integers outside the 64-bit ranges turn into doubles instead of failing. "-0" also reads as a
  // double, as no integer can hold the sign. Underflow is accepted (1e-400 gives 0.0), whereas
  // overflow such as 1e400 is refused.
  const std::pair<const char*, const char*> cases[] = {
      {" \t\r\n{\"a\":1} \n\n", R"({"a":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"-0", "-0.0"},
      {"[-0]", "[-0.0]"},
      {"-0.0", "-0.0"},
      {"1e-400", "0.0"},
      {"0.1e1", "1.0"},
      {R"("\ud83d\ude00\u00e9\/")", "\"😀é/\""},
      {"[]", "[]"},
      {"[[],{}]", "[[],{}]"},
  };
  for (const auto& [in, out] : cases) {
    auto v = parse(in);
    ASSERT_TRUE(v.ok()) << in << ": " << v.error();
    EXPECT_EQ(write(*v), out) << in;
  }
  auto n = parse("9223372036854775807");
  // is_number_integer() is true for unsigned values as well, so the second test is what proves
  // signed storage. Values up to the int64 maximum are signed; the next one up is unsigned.
  EXPECT_TRUE(n->is_number_integer() && !n->is_number_unsigned());
  EXPECT_TRUE(parse("9223372036854775808")->is_number_unsigned());
  EXPECT_TRUE(parse("1.0")->is_number_float());
}

// Refused texts with the reader's error, shared by the parse and the scan that builds no value.
const std::pair<std::string, const char*> kRefused[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[1,\n", "EOF while parsing a value at line 2 column 0"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"[tru]", "expected ident at line 1 column 5"},
    {"x", "expected value at line 1 column 1"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {R"({"a":1,})", "trailing comma at line 1 column 8"},
    {R"("\x")", "invalid escape at line 1 column 3"},
    {R"("\u12x4")", "invalid escape at line 1 column 6"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"[-", "EOF while parsing a value at line 1 column 2"},
    {"-a", "invalid number at line 1 column 2"},
    {"01", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1.5E-", "EOF while parsing a value at line 1 column 5"},
    {"1.x", "invalid number at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xc3(\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
    {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
    {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
    {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
    {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
    {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
    {R"("\u)", "EOF while parsing a string at line 1 column 3"},
    {R"(["ab\u004)", "EOF while parsing a string at line 1 column 9"},
    {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
    {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
    {R"("\ud800\udc)", "EOF while parsing a string at line 1 column 11"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
};

TEST(Reader, ErrorTextsWithPositions) {
  for (const auto& [in, message] : kRefused) {
    auto v = parse(in);
    // An ASSERT, because error() is only meaningful on a failed result.
    ASSERT_FALSE(v.ok()) << in;
    EXPECT_EQ(v.error(), message) << in;
  }
}

TEST(Reader, TheScanRefusesWhatTheParseRefusesWithTheSameText) {
  for (const auto& [in, message] : kRefused) {
    auto s = validate(in);
    ASSERT_FALSE(s.ok()) << in;
    EXPECT_EQ(s.error(), message) << in;
  }
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(validate(deep).error(), parse(deep).error());
  // Accepted texts are needed too; otherwise a scan that refused everything would pass this test.
  for (const char* in : {" {\"a\":[1,-0,2.5e3,\"\\u00e9\\n\",true,null]}\n", "0", "\"\"", "[[],{}]", "-0.0"}) {
    EXPECT_TRUE(validate(in).ok()) << in;
    EXPECT_TRUE(parse(in).ok()) << in;
  }
}

// The pass that makes compact text without a value writes what the parse writes, and refuses what
// the parse refuses in the same words: stored columns do not depend on which of the two made them.
TEST(Reader, TheCompactPassWritesWhatTheParseWrites) {
  const char* accepted[] = {
      " {\"b\" : 1, \"a\":[1,-0,2.5e3,\"\\u00e9\\n\",true,null]}\n",
      R"({"a":1,"a":2})",
      R"({"z":{"b":[{"y":1,"x":2,"y":{"k":3,"j":[]}}],"a":{}},"\u00e9":0,"A":"\"q\\","":null})",
      R"([{"word":"a","word":"b"},{"start":1E2,"end":0.10000000000000001}])",
      "-9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "1E2",
      "-0",
      "1e-400",
      "123456789012345678901234567890",
      R"("\ud83d\ude00\u00e9\/\u0001\t\b\f\r")",
      "[[],{},[[{}]]]",
      "\t\"\"  ",
      // Keys in order until the last, repeated ones among ordered ones, prefixes, bytes above
      // ASCII, and objects of each kind one after another at the same depth.
      R"({"a":1,"b":{"y":1,"z":2},"c":3,"b":4})",
      R"({"a":1,"b":2,"a":{"d":[{"f":1,"e":2}],"c":0}})",
      R"({"ab":1,"a":2,"abc":3,"":4})",
      R"({"\u00e9":1,"z":2,"\u00e8":3,"~":4})",
      R"([{"b":1,"a":2},{"a":1,"b":2},{"c":{"b":1,"a":2},"d":{"a":{"y":0,"x":1}}},{"a":{"b":{"c":{}}}}])",
      R"({"q":1,"p":2,"o":3,"n":4,"m":5,"l":6,"k":7,"j":8,"i":9,"h":10,"g":11,"f":12,"e":13,"d":14,"c":15,"b":16,"a":17,"p":18,"b":19})",
  };
  for (const char* in : accepted) {
    auto c = compact(in);
    ASSERT_TRUE(c.ok()) << in << ": " << c.error();
    EXPECT_EQ(*c, write(*parse(in))) << in;
  }
  for (const auto& [in, message] : kRefused) {
    auto c = compact(in);
    ASSERT_FALSE(c.ok()) << in;
    EXPECT_EQ(c.error(), message) << in;
  }
  // The second text opens object, array and object before its 126 brackets, so the limit of 127 is
  // passed at the 125th of them, with objects still open. That the text is unfinished therefore
  // does not matter.
  for (const std::string& deep :
       {std::string(128, '[') + std::string(128, ']'), std::string(R"({"a":[{"b":)") + std::string(126, '[') + "]"}) {
    ASSERT_FALSE(compact(deep).ok());
    EXPECT_EQ(compact(deep).error(), parse(deep).error());
  }
}

// The compact pass copies the digits of a short plain decimal instead of printing its double
// again: across digit counts on both sides of 15, every decimal exponent around the plain range,
// trailing zeros, signs and zero, it writes what the parse and the writer give.
TEST(Reader, TheCompactPassWritesDecimalsAsTheWriterPrintsTheirDoubles) {
  // Includes texts whose digits must not be copied: 9007199254740993.0 reads as 2^53 and is
  // written 9007199254740992.0.
  std::vector<std::string> texts = {"0.5",      "-0.5",   "0.0",     "-0.0",      "0.000",   "100.0",
                                    "100.500",  "0.0001", "0.00001", "0.000012",  "1.0",     "-1234.5",
                                    "9007199254740993.0", "1234567890123450.0", "12345678901234567.0",
                                    "0.30000000000000004", "999999999999999.9", "0.999999999999999",
                                    "4.35", "2999.9700000000003"};
  std::mt19937_64 rng(20261218);
  while (texts.size() < 60'000) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    // With a non-zero first digit the decimal exponent is point - 1, so it runs from -8 to 17 and
    // passes the plain range of -5 to 15 on both sides.
    const int point = -7 + static_cast<int>(rng() % 26);  // where the point stands from the first digit
    std::string d;
    d += static_cast<char>('1' + rng() % 9);
    for (int i = 1; i < digits; ++i) d += static_cast<char>('0' + rng() % 10);
    std::string t = rng() % 4 == 0 ? "-" : "";
    // With digits "45", point -2 gives "0.0045", point 1 gives "4.5" and point 5 gives "45000.0".
    if (point <= 0) {
      t += "0." + std::string(static_cast<size_t>(-point), '0') + d;
    } else if (point >= digits) {
      t += d + std::string(static_cast<size_t>(point - digits), '0') + ".0";
    } else {
      t += d.substr(0, static_cast<size_t>(point)) + "." + d.substr(static_cast<size_t>(point));
    }
    // All three shapes contain a point, so up to two more zeros change the text but not the value.
    t += std::string(rng() % 3, '0');
    texts.push_back(std::move(t));
  }
  int failures = 0;
  for (const auto& t : texts) {
    const std::string in = "[" + t + "]";
    auto c = compact(in);
    const std::string expected = write(*parse(in));
    if ((!c.ok() || *c != expected) && ++failures <= 10)
      ADD_FAILURE() << t << ": " << (c.ok() ? *c : c.error()) << " against " << expected;
    // An independent check of the expected text through the C library: if this fails, the fault is
    // in the parse or the writer rather than in the compact pass.
    EXPECT_EQ(expected, "[" + f64(std::strtod(t.c_str(), nullptr)) + "]") << t;
  }
  EXPECT_EQ(failures, 0);
}

TEST(Reader, NestingLimit) {
  // The innermost 1 is a scalar and adds no depth, so depth is exactly the number of containers
  // opened.
  auto nested = [](int depth, char open, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '[' ? "[" : "{\"a\":";
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse(nested(127, '[', "]")).ok());
  EXPECT_TRUE(parse(nested(127, '{', "}")).ok());
  EXPECT_EQ(parse(nested(128, '[', "]")).error(), "recursion limit exceeded at line 1 column 128");
  // Each level is the five bytes {"a": so the 128th brace stands at 127 * 5 + 1 = 636.
  EXPECT_EQ(parse(nested(128, '{', "}")).error(), "recursion limit exceeded at line 1 column 636");
  // Depth is about nesting, not about the number of containers.
  std::string wide = "[";
  // 1001 containers in all, but never more than three open at once.
  for (int i = 0; i < 500; ++i) wide += "[[]],";
  wide += "1]";
  EXPECT_TRUE(parse(wide).ok());
}

TEST(Describe, FoundValues) {
  // Floating values are always spelled out here, unlike in write(): 1e16 and 1.5e-7 appear without
  // an exponent. Arrays and objects are named by kind only, so an error text does not grow with
  // their content.
  const std::pair<Value, const char*> cases[] = {
      {Value(5), "integer `5`"},
      {Value(-7), "integer `-7`"},
      {Value(std::numeric_limits<uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(3.0), "floating point `3.0`"},
      {Value(-2.5), "floating point `-2.5`"},
      {Value(1e16), "floating point `10000000000000000.0`"},
      {Value(1.5e-7), "floating point `0.00000015`"},
      {Value("x y"), "string \"x y\""},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(nullptr), "null"},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(describe(v), text);
}

TEST(Writer, BuildsRecordsByHandWithRawParts) {
  // The writer supplies commas, line breaks and indentation around each value, raw ones included,
  // but leaves the inside of raw text alone: {"k":1} keeps its compact form in pretty output. Each
  // key() must be followed by one value, and each begin by its matching end.
  Writer w(true);
  w.begin_object();
  w.key("list");
  w.begin_array();
  w.f32(0.5f);
  w.raw("{\"k\":1}");
  w.end_array();
  w.key("n");
  w.u64(7);
  w.end_object();
  EXPECT_EQ(w.take(), "{\n  \"list\": [\n    0.5,\n    {\"k\":1}\n  ],\n  \"n\": 7\n}");
}

}  // namespace
// A member read from canonical compact text is the member the parsed object holds, nested and quoted
// look-alikes included; keys that the writer escapes are matched as what they say.
TEST(CompactMember, FindsTheTopLevelMemberByItsKey) {
  struct Case {
    const char* object;
    const char* key;
    std::optional<std::string_view> member;
  };
  // A match must be a key at the top level: "k" inside the nested object of "a", or inside a
  // quoted string, does not count. Arrays and plain strings have no members and give nullopt.
  const Case cases[] = {
      {R"({"a":1,"b":[2,{"b":3}],"c":"x"})", "b", R"([2,{"b":3}])"},
      {R"({"a":{"k":1},"k":2})", "k", "2"},
      {R"({"n":"\"k\":9","k":true})", "k", "true"},
      {R"({"a\"b":null})", "a\"b", "null"},
      {R"({"\u0001":0})", "\x01", "0"},
      {R"({"a":1})", "b", std::nullopt},
      {R"([{"a":1}])", "a", std::nullopt},
      {R"("a")", "a", std::nullopt},
      {"{}", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    // compact() provides the canonical form that compact_member requires. Its result is kept in a
    // local because the view returned below points into that text.
    const auto text = compact(c.object);
    ASSERT_TRUE(text.ok()) << c.object;
    EXPECT_EQ(compact_member(*text, c.key), c.member) << c.object;
  }
}

}  // namespace zel::json
