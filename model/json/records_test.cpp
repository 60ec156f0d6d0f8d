// Tests of record reading (object and array forms, both paths) and record writing.
#include <gtest/gtest.h>

#include <limits>

#include "model/json/json.hpp"

namespace zel::json::testing {

// confidence starts at 0 here but its record description declares 1.0 as the fallback, so a test
// can tell a member that was never touched from one filled in for a missing key.
struct Word {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speaker;
  float confidence = 0;
  // Compares member by member and exactly, floats included, so expected values must be ones the
  // reader reproduces bit for bit.
  bool operator==(const Word&) const = default;
};

// Every member has a default, so the type rules can be probed one key at a time.
struct Probe {
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;
  std::string s;
  bool b = false;
  std::vector<double> list;
  std::map<std::string, int64_t> map;
  // An optional without a fallback: a missing key and an explicit null both leave it empty, while
  // any other value must read as a whole Word.
  std::optional<Word> word;
  Value any;
  RawJson raw;
  std::optional<bool> maybe;
};

// Used for writing alone. Reading it would demand rest and counts, since they are neither optional
// nor given a fallback.
struct Nest {
  std::optional<Word> first;
  std::vector<Word> rest;
  std::map<std::string, int32_t> counts;
};

// Mixes required members (id, status) with optional ones, so the object form may drop created and
// note while the array form follows its own minimum length. It has no comparison operator; tests
// compare its written JSON.
struct Stamp {
  std::string id;
  std::string status;
  std::optional<std::string> created;
  std::optional<std::string> note;
};

struct Payload {
  int32_t version = 0;
  std::string path;
  std::vector<Value> words;
  std::optional<double> duration;
  // Starts as true so that a reader which zeroed missing members, instead of leaving them as
  // constructed, would be noticed.
  bool done = true;
};

// Payload with its lists held as text.
struct ListedPayload {
  int32_t version = 0;
  std::string path;
  ValueList words;
  std::optional<double> duration;
  bool done = true;
  // Kept last in the field list too: the comparison with Payload's pretty output relies on this
  // member following all the shared ones.
  std::optional<ValueList> marks;
};

}  // namespace zel::json::testing

namespace t = zel::json::testing;

template <>
struct zel::json::RecordInfo<t::Word> {
  static constexpr std::string_view name = "Word";
  // The presence of this tuple is what selects the record codec. Its order sets the order of
  // written keys, the positions of the array form and which missing field is reported first.
  static inline const auto fields =
      std::make_tuple(field("start", &t::Word::start), field("end", &t::Word::end), field("text", &t::Word::text),
                      field("speaker", &t::Word::speaker), field_or("confidence", &t::Word::confidence, 1.0f));
};

template <>
struct zel::json::RecordInfo<t::Probe> {
  static constexpr std::string_view name = "Probe";
  // word and maybe need no fallback because finish_missing resets optionals. Each other member has
  // one, so a text with a single key, or none, is a complete Probe.
  static inline const auto fields = std::make_tuple(
      field_or("i32", &t::Probe::i32, 0), field_or("u32", &t::Probe::u32, 0u), field_or("i64", &t::Probe::i64, 0),
      field_or("u64", &t::Probe::u64, 0u), field_or("f64", &t::Probe::f64, 0.0), field_or("f32", &t::Probe::f32, 0.0f),
      field_or("s", &t::Probe::s, ""), field_or("b", &t::Probe::b, false),
      field_or("list", &t::Probe::list, std::vector<double>{}),
      field_or("map", &t::Probe::map, std::map<std::string, int64_t>{}), field("word", &t::Probe::word),
      field_or("any", &t::Probe::any, Value()), field_or("raw", &t::Probe::raw, zel::json::RawJson{"null"}),
      field("maybe", &t::Probe::maybe));
};

template <>
struct zel::json::RecordInfo<t::Nest> {
  static constexpr std::string_view name = "Nest";
  static inline const auto fields = std::make_tuple(field("first", &t::Nest::first), field("rest", &t::Nest::rest),
                                                    field("counts", &t::Nest::counts));
};

template <>
struct zel::json::RecordInfo<t::Stamp> {
  static constexpr std::string_view name = "Stamp";
  // The array form may stop after three of the four elements. With two, the end is met at index 2,
  // below 3, and the read fails; with three it is met at index 3 and note is reset. created
  // therefore needs its place in an array, though an object may omit it.
  static constexpr size_t min_elements = 3;
  // createdAt is the key written; created_at is accepted on reading as well. Both lead to the same
  // seen slot, so giving both in one text counts as a duplicate.
  static inline const auto fields =
      std::make_tuple(field("id", &t::Stamp::id), field("status", &t::Stamp::status),
                      field("createdAt", &t::Stamp::created).alias("created_at"), field("note", &t::Stamp::note));
};

template <>
struct zel::json::RecordInfo<t::Payload> {
  static constexpr std::string_view name = "Payload";
  // Lowers the minimum array length to 0 and lets finish_missing leave unread members as the
  // record's own initialisers set them. Missing optionals are still reset.
  static constexpr bool all_defaults = true;
  static inline const auto fields = std::make_tuple(
      field("version", &t::Payload::version), field("path", &t::Payload::path), field("words", &t::Payload::words),
      field("duration", &t::Payload::duration), field("done", &t::Payload::done));
};

template <>
struct zel::json::RecordInfo<t::ListedPayload> {
  // The same name as the plain payload, so an error that names the record reads alike for both
  // types.
  static constexpr std::string_view name = "Payload";
  static constexpr bool all_defaults = true;
  static inline const auto fields =
      std::make_tuple(field("version", &t::ListedPayload::version), field("path", &t::ListedPayload::path),
                      field("words", &t::ListedPayload::words), field("duration", &t::ListedPayload::duration),
                      field("done", &t::ListedPayload::done), field("marks", &t::ListedPayload::marks));
};

namespace zel::json {
namespace {

using testing::ListedPayload;
using testing::Payload;
using testing::Probe;
using testing::Word;

// Reads text on both paths: the text reader, and the value reader on the parsed text.
template <class T>
std::pair<Result<T>, Result<T>> both(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error();
  return {from_text<T>(text), v.ok() ? from_value<T>(*v) : Result<T>(err("unparsed"))};
}

TEST(Records, ReadFromObjectAndArray) {
  const Word expected{1.5, 2.0, "hi", std::nullopt, 0.25f};
  // In turn: declared order with an explicit null, another order with speaker missing, unknown
  // keys, and the array form. The nested x is skipped whole, and Start is unknown because keys
  // match by exact case.
  for (const char* text : {
           R"({"start":1.5,"end":2,"text":"hi","speaker":null,"confidence":0.25})",
           R"({"confidence":0.25,"text":"hi","end":2,"start":1.5})",
           R"({"x":{"y":[1,{"z":null}]},"start":1.5,"end":2,"text":"hi","confidence":0.25,"Start":"ignored"})",
           R"([1.5,2,"hi",null,0.25])",
       }) {
    auto [a, b] = both<Word>(text);
    ASSERT_TRUE(a.ok()) << text << ": " << a.error();
    ASSERT_TRUE(b.ok()) << text << ": " << b.error();
    EXPECT_EQ(*a, expected) << text;
    EXPECT_EQ(*b, expected) << text;
  }
  // The member's initialiser is 0, so getting 1.0 shows that the fallback was applied after the
  // object ended.
  auto w = from_text<Word>(R"({"start":0,"end":1,"text":"a","speaker":"S1"})");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->speaker, "S1");
  EXPECT_EQ(w->confidence, 1.0f);  // declared default for a missing key
}

TEST(Records, ReadingErrors) {
  struct Case {
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  // The columns follow the last character consumed or the offending one: `{"start":1}` fails at
  // its closing brace in column 11. A null confidence is an error because a fallback covers a
  // missing key, not a null, and it says f64 because floats are read through read_f64. For a
  // surplus element the two paths differ: the text reader stops at the sixth element, while the
  // value reader can report the full length.
  const Case cases[] = {
      {R"({"start":1})", "missing field `end` at line 1 column 11", "missing field `end`"},
      {R"({"start":1,"end":2,"text":"a","confidence":null})", "invalid type: null, expected f64 at line 1 column 47",
       "invalid type: null, expected f64"},
      {R"({"start":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 12",
       "invalid type: string \"1\", expected f64"},
      {R"([1,2,"a"])", "invalid length 3, expected struct Word with 5 elements at line 1 column 9",
       "invalid length 3, expected struct Word with 5 elements"},
      {R"([1,2,"a",null,0.5,6])", "trailing characters at line 1 column 19",
       "invalid length 6, expected fewer elements in array"},
      {R"("word")", "invalid type: string \"word\", expected struct Word at line 1 column 6",
       "invalid type: string \"word\", expected struct Word"},
      {"[[1]]", "invalid type: sequence, expected f64 at line 1 column 2", "invalid type: sequence, expected f64"},
  };
  for (const auto& c : cases) {
    auto [a, b] = both<Word>(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    ASSERT_FALSE(b.ok()) << c.text;
    EXPECT_EQ(a.error(), c.from_text) << c.text;
    EXPECT_EQ(b.error(), c.from_value) << c.text;
  }
}

TEST(Records, DuplicateKeyFailsOnlyOnTheTextPath) {
  const char* text = R"({"start":1,"end":2,"text":"a",
"start":3})";
  EXPECT_EQ(from_text<Word>(text).error(), "duplicate field `start` at line 2 column 7");
  // The value path has no duplicate failure here, and the later start wins. The temporary from
  // parse lives until the end of the full expression, and the record comes back by value.
  auto v = from_value<Word>(*parse(text));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->start, 3.0);
  // Unknown keys may repeat.
  EXPECT_TRUE(from_text<Word>(R"({"x":1,"x":2,"start":1,"end":2,"text":"a"})").ok());
}

TEST(Records, TypeRules) {
  struct Case {
    const char* text;
    const char* error;  // from the value reader; empty when the read succeeds
  };
  // The integer cases sit at the limits and one past them. 9223372036854775808 still fits an
  // unsigned 64-bit integer, so for i64 it is an out-of-range integer. 18446744073709551616 fits
  // neither kind and becomes a floating point number, so the failure is one of type, not of value.
  // 1e3 counts as floating point although it is whole, while f64 and f32 accept integers.
  const Case cases[] = {
      {R"({"i32":2147483647,"i64":-9223372036854775808,"u64":18446744073709551615,"u32":4294967295})", ""},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"i32":3.0})", "invalid type: floating point `3.0`, expected i32"},
      {R"({"i64":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"u32":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"u64":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"f64":3,"f32":-7})", ""},
      {R"({"f32":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"s":5})", "invalid type: integer `5`, expected a string"},
      {R"({"s":null})", "invalid type: null, expected a string"},
      {R"({"b":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"b":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"list":{}})", "invalid type: map, expected a sequence"},
      {R"({"list":[1,"2"]})", "invalid type: string \"2\", expected f64"},
      {R"({"map":[]})", "invalid type: sequence, expected a map"},
      {R"({"map":{"a":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"word":7})", "invalid type: integer `7`, expected struct Word"},
      {R"({"word":{"start":1}})", "missing field `end`"},
      {R"({"maybe":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"any":{"b":[1,{}],"a":null},"word":null,"maybe":null})", ""},
  };
  for (const auto& c : cases) {
    auto [a, b] = both<Probe>(c.text);
    EXPECT_EQ(a.ok(), b.ok()) << c.text;
    if (*c.error == 0) {
      EXPECT_TRUE(a.ok()) << c.text << ": " << a.error();
      EXPECT_TRUE(b.ok()) << c.text << ": " << b.error();
      continue;
    }
    // The text path is compared up to and including " at line ", which is 9 characters long; the
    // numbers after it are left to the position tests.
    EXPECT_EQ(b.error(), c.error) << c.text;
    // The text path says the same and adds where it happened.
    EXPECT_EQ(a.error().substr(0, std::string(c.error).size() + 9), std::string(c.error) + " at line ") << c.text;
  }
  // The repeated b is accepted even on the text path: the duplicate check belongs to record
  // fields, and a map overwrites the earlier value.
  auto p = from_text<Probe>(R"({"f64":3,"f32":26.666666,"i64":-4,"map":{"b":2,"a":1,"b":3}})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->f64, 3.0);
  EXPECT_EQ(p->f32, 26.666666f);
  EXPECT_EQ(p->i64, -4);
  EXPECT_EQ(p->map, (std::map<std::string, int64_t>{{"a", 1}, {"b", 3}}));
  EXPECT_FALSE(p->word.has_value());
}

TEST(Records, TextPathPositions) {
  // A null message means the read must succeed. Wrong scalars are reported at their last character
  // (column 18 for the integer), wrong containers at their opening bracket. The value of the
  // unknown zz is skipped but still checked for syntax, so it fails before s is reached. Text
  // after the record is refused by finish(), except for whitespace.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"i32": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
      {R"({"s": [1]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"list": [1,]})", "trailing comma at line 1 column 13"},
      {R"({"zz": [1,}, "s": 5})", "expected value at line 1 column 11"},
      {R"({"word": {"start":1,"end":2,"text":"a"}} [])", "trailing characters at line 1 column 42"},
      {R"({"s":"a"})", nullptr},
      {"{\"s\":\"a\"}\n\r\n\t ", nullptr},
  };
  for (const auto& [text, message] : cases) {
    auto p = from_text<Probe>(text);
    if (!message) {
      EXPECT_TRUE(p.ok()) << text << ": " << p.error();
    } else {
      EXPECT_EQ(p.error(), message) << text;
    }
  }
}

TEST(Records, RawAndFreeFormMembers) {
  // On the text path raw keeps the source characters, inner spaces and key order included, without
  // the blanks around the value. any is held as a Value, so its keys come out sorted.
  auto p = from_text<Probe>(R"({"raw": {"b": 1,  "a":[2]} ,"any":{"b":1,"a":2}})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->raw.text, R"({"b": 1,  "a":[2]})");
  EXPECT_EQ(write(p->any), R"({"a":2,"b":1})");
  // The value path no longer has the source text, so raw receives the compact form with sorted
  // keys.
  auto q = from_value<Probe>(*parse(R"({"raw": {"b": 1,  "a":[2]}})"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->raw.text, R"({"a":[2],"b":1})");
}

TEST(Records, DepthCountsFromTheOutermostRecord) {
  // Builds a record around inner nested arrays, giving inner + 1 levels in all.
  auto doc = [](int inner) {
    std::string s = R"({"any":)";
    for (int i = 0; i < inner; ++i) s += "[";
    for (int i = 0; i < inner; ++i) s += "]";
    return s + "}";
  };
  // 126 arrays plus the record make 127 levels, which pass; one more makes 128 and fails. The
  // prefix `{"any":` takes 7 columns, so the 127th bracket is at 7 + 127 = 134.
  EXPECT_TRUE(from_text<Probe>(doc(126)).ok());
  EXPECT_EQ(from_text<Probe>(doc(127)).error(), "recursion limit exceeded at line 1 column 134");
}

TEST(Records, AllDefaultsRecord) {
  // For `[3]` the array ends at index 1, which is not below the minimum of 0, so version is 3 and
  // the rest keep their initial values. An empty array works the same way from index 0.
  const std::pair<const char*, Payload> cases[] = {
      {"{}", Payload{}},
      {"[]", Payload{}},
      {"[3]", Payload{3, "", {}, std::nullopt, true}},
      {R"([3,"a",[{"w":1}],2.5,false])", Payload{3, "a", {Value{{"w", 1}}}, 2.5, false}},
      {R"({"duration":null,"path":"p"})", Payload{0, "p", {}, std::nullopt, true}},
  };
  for (const auto& [text, expected] : cases) {
    auto [a, b] = both<Payload>(text);
    ASSERT_TRUE(a.ok()) << text << ": " << a.error();
    ASSERT_TRUE(b.ok()) << text;
    for (const Payload* p : {&*a, &*b}) {
      EXPECT_EQ(p->version, expected.version) << text;
      EXPECT_EQ(p->path, expected.path) << text;
      EXPECT_EQ(p->words, expected.words) << text;
      EXPECT_EQ(p->duration, expected.duration) << text;
      EXPECT_EQ(p->done, expected.done) << text;
    }
  }
  EXPECT_EQ(from_text<Payload>("[1,\"a\",[],null,true,6]").error(), "trailing characters at line 1 column 21");
  // Having defaults does not make null acceptable: the key is present, so the i32 codec reads the
  // null and fails.
  EXPECT_EQ(from_text<Payload>(R"({"version":null})").error(), "invalid type: null, expected i32 at line 1 column 15");
  EXPECT_EQ(from_text<Payload>("5").error(), "invalid type: integer `5`, expected struct Payload at line 1 column 1");
}

TEST(Records, AlternativeKeysAndShortArrays) {
  for (const char* text : {R"({"id":"a","status":"s","created_at":"t"})", R"({"id":"a","status":"s","createdAt":"t"})",
                           R"(["a","s","t"])", R"(["a","s","t",null])"}) {
    auto [a, b] = both<testing::Stamp>(text);
    ASSERT_TRUE(a.ok()) << text << ": " << a.error();
    ASSERT_TRUE(b.ok()) << text << ": " << b.error();
    // Whichever key was read, the primary one is written, and an absent note appears as null
    // instead of being left out.
    EXPECT_EQ(to_json(*a), R"({"id":"a","status":"s","createdAt":"t","note":null})") << text;
    EXPECT_EQ(to_json(*b), to_json(*a)) << text;
  }
  // The message names the primary key, and the column is the closing quote of the second key,
  // wherever the first spelling stood.
  EXPECT_EQ(from_text<testing::Stamp>(R"({"id":"a","status":"s","created_at":"t","createdAt":"u"})").error(),
            "duplicate field `createdAt` at line 1 column 51");
  // The length stated is the full field count of 4, although 3 elements would have been enough.
  EXPECT_EQ(from_text<testing::Stamp>(R"(["a","s"])").error(),
            "invalid length 2, expected struct Stamp with 4 elements at line 1 column 9");
  EXPECT_EQ(from_text<testing::Stamp>(R"(["a","s","t",null,1])").error(), "trailing characters at line 1 column 19");
  EXPECT_EQ(from_text<testing::Stamp>(R"({"status":"s"})").error(), "missing field `id` at line 1 column 14");
}

TEST(Records, WriteCompactAndPretty) {
  // Doubles keep a fraction when whole (1 becomes 1.0), and the float is written with 32-bit
  // digits; widened to double it would show a longer tail.
  Word w{1, 2.5, "a\"b", std::nullopt, 26.666666f};
  EXPECT_EQ(to_json(w), R"({"start":1.0,"end":2.5,"text":"a\"b","speaker":null,"confidence":26.666666})");

  // Record members follow the field list, but the free-form object is written with sorted keys,
  // and its integer 0 stays an integer.
  Payload p{2, "x.wav", {Value{{"word", "hi"}, {"start", 0}, {"end", 1.5}}}, std::nullopt, false};
  EXPECT_EQ(to_json_pretty(p),
            "{\n"
            "  \"version\": 2,\n"
            "  \"path\": \"x.wav\",\n"
            "  \"words\": [\n"
            "    {\n"
            "      \"end\": 1.5,\n"
            "      \"start\": 0,\n"
            "      \"word\": \"hi\"\n"
            "    }\n"
            "  ],\n"
            "  \"duration\": null,\n"
            "  \"done\": false\n"
            "}");
  EXPECT_EQ(to_json_pretty(Payload{}),
            "{\n  \"version\": 0,\n  \"path\": \"\",\n  \"words\": [],\n  \"duration\": null,\n  \"done\": true\n}");

  testing::Nest nest{Word{0, 1, "a", "S", 1}, {}, {}};
  EXPECT_EQ(to_json_pretty(nest),
            "{\n"
            "  \"first\": {\n"
            "    \"start\": 0.0,\n"
            "    \"end\": 1.0,\n"
            "    \"text\": \"a\",\n"
            "    \"speaker\": \"S\",\n"
            "    \"confidence\": 1.0\n"
            "  },\n"
            "  \"rest\": [],\n"
            "  \"counts\": {}\n"
            "}");
  nest.first.reset();
  nest.counts = {{"z", 1}, {"a", -2}};
  EXPECT_EQ(to_json(nest), R"({"first":null,"rest":[],"counts":{"a":-2,"z":1}})");

  // The second Word has confidence 0, which is written out as 0.0 and so must read back as 0, not
  // as the fallback 1.0.
  std::vector<Word> words{w, Word{}};
  auto back = from_text<std::vector<Word>>(to_json_pretty(words));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, words);
}

TEST(Records, FreeStandingTypes) {
  // Codecs are chosen by type, so the outermost value need not be a record.
  EXPECT_EQ(*from_value<std::vector<std::string>>(*parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(from_value<std::vector<std::string>>(*parse(R"(["a",1])")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(from_text<std::optional<int32_t>>("null")->has_value(), false);
  EXPECT_EQ(*from_text<std::vector<bool>>("[true,false]"), (std::vector<bool>{true, false}));
  // 32-bit floats take the nearest value; beyond the float range that is infinity, written as null.
  auto floats = from_text<std::vector<float>>("[0.1, 3.40282355e38, -1e39, 1e-50]");
  ASSERT_TRUE(floats.ok()) << floats.error();
  // 3.40282355e38 lies above the largest float but below the midpoint to the next step, so it
  // rounds down to that float. -1e39 is past the midpoint and becomes negative infinity, and 1e-50
  // is too small and becomes zero.
  EXPECT_EQ((*floats)[1], std::numeric_limits<float>::max());
  EXPECT_EQ(to_json(*floats), "[0.1,3.4028235e38,null,0.0]");
  // An empty optional inside a map keeps its key and is written as null.
  EXPECT_EQ(to_json(std::map<std::string, std::optional<float>>{{"b", 0.1f}, {"a", std::nullopt}}),
            R"({"a":null,"b":0.1})");
}

// A list held as text reads, fails and writes exactly as a list of values, on both reading paths.
TEST(Records, ValueListsBehaveAsListsOfValues) {
  const char* read[] = {
      "{}",
      R"({"words":[]})",
      R"({"words" : [ {"word":"a", "start":1, "word":"b"} , 2.50, "x\u00e9", [ ], null, -0, {}], "done":false})",
      R"([2, "p", [[1,{"z":1,"a":2}]], 1.5])",
      // Brackets, commas, colons and escapes inside strings, keys included; empty containers deep down.
      R"({"words":[{"w":"a,b:[c]{d}","q\"k,:":"\\\"","e":{"x":[],"y":{}},"t":"\t\u0001é\/"},[[{}]],[[],[{"a":[]}]]]})",
  };
  for (const char* text : read) {
    // The plain payload serves as the reference: each check below compares the text-held list with
    // what the vector of values gives.
    auto values = from_text<Payload>(text);
    auto [listed, from_parsed] = both<ListedPayload>(text);
    ASSERT_TRUE(values.ok()) << text << ": " << values.error();
    ASSERT_TRUE(listed.ok()) << text << ": " << listed.error();
    ASSERT_TRUE(from_parsed.ok()) << text;
    for (const ListedPayload* l : {&*listed, &*from_parsed}) {
      EXPECT_EQ(l->words.text(), write(Value(values->words))) << text;
      // Must stop the test on a mismatch, because the loop indexes both lists by this size.
      ASSERT_EQ(l->words.size(), values->words.size()) << text;
      for (size_t i = 0; i < l->words.size(); ++i) {
        EXPECT_EQ(l->words[i], values->words[i]) << text;
        EXPECT_EQ(l->words.item(i), write(values->words[i])) << text;
      }
      EXPECT_EQ(Value(l->words), Value(values->words)) << text;
      // Written with a marks list absent (null), which the plain payload lacks.
      std::string compact = to_json(values->words), pretty = to_json_pretty(*values);
      EXPECT_EQ(to_json(l->words), compact) << text;
      // Cuts the final line break and brace (2 characters) off the plain output, then appends the
      // extra member and closes the object again.
      EXPECT_EQ(to_json_pretty(*l), pretty.substr(0, pretty.size() - 2) + ",\n  \"marks\": null\n}") << text;
    }
  }
  // Wrong types, broken syntax, a number out of range, a lone surrogate and a cut-off text. Errors
  // must match down to the position, so reading into compact text has to make the same checks as
  // building values.
  const char* refused[] = {
      R"({"words":null})",       R"({"words":{}})",      R"({"words":[1,]})",       R"({"words":[{"a":1 "b":2}]})",
      R"({"words":[{"a":[1}]})", R"({"words":[1e400]})", R"({"words":["\ud800"]})", R"({"words":[1,2)",
  };
  for (const char* text : refused) {
    auto values = from_text<Payload>(text);
    auto listed = from_text<ListedPayload>(text);
    ASSERT_FALSE(values.ok()) << text;
    ASSERT_FALSE(listed.ok()) << text;
    EXPECT_EQ(listed.error(), values.error()) << text;
  }
  EXPECT_EQ(from_value<ListedPayload>(*parse(R"({"words":{}})")).error(), "invalid type: map, expected a sequence");

  ValueList built;
  built.push_back(Value{{"b", 1}, {"a", "x"}});
  built.push_back(Value(2.0));
  EXPECT_EQ(built.text(), R"([{"a":"x","b":1},2.0])");
  EXPECT_EQ(built.item(1), "2.0");
  // A failed item leaves the list as it was.
  EXPECT_FALSE(built.push_back_with([](std::string& out) -> Status {
    // Leaves half an item in the buffer before failing; the list has to drop it, along with any
    // separator, for its text to remain valid.
    out += "[1,";
    return err("cut off");
  }));
  EXPECT_EQ(built.text(), R"([{"a":"x","b":1},2.0])");
  EXPECT_EQ(built.size(), 2u);
  built.clear();
  // An empty list still yields a complete JSON array, which lets the compact writer emit the text
  // as it is.
  EXPECT_EQ(built.text(), "[]");
  EXPECT_TRUE(built.empty());
}

}  // namespace
}  // namespace zel::json
