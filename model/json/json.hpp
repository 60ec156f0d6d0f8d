// The JSON core: a strict reader with exact error texts and an exact writer, and the record
// machinery that every record type uses to declare its fields once.
//
// Public surface (other modules rely on these names):
//   Value                      free-form JSON value; objects keep members sorted by key bytes
//   parse(text)                strict parse of free-form text ("… at line L column C" on failure)
//   validate(text)             the same acceptance and errors, no value built
//   compact(text)              write(parse(text)) with the same errors, no value built
//   write(value) / write_pretty(value)
//   Writer                     exact writer (shortest numbers, ".0" for integral floats, escapes)
//   describe(value)            found-value wording for error texts: integer `5`, string "x", map …
//   RecordInfo<T>              specialise to declare a record: name and ordered fields
//   field(key, &T::member)     a field; field_or(key, &T::member, default) when the key may be missing
//   from_value<T>(value)       read a record (or any supported type) from an already parsed value (IPC)
//   from_text<T>(text)         read from JSON text: positions, duplicate fields, trailing characters
//   to_json<T>(v) / to_json_pretty<T>(v) / write_to(writer, v)
//   RawJson                    a member holding JSON text that is written verbatim
//   ValueList                  a list of values held as its compact text (long lists without a tree)
//
// Supported member types: std::string, bool, int32_t, uint32_t, int64_t, uint64_t, double,
// float (written with 32-bit shortest digits), Value, RawJson, ValueList, std::optional<X>, std::vector<X>,
// std::map<std::string, X>, and nested records. Codec<T> may be specialised for other forms.
//
// Reading expectations in "invalid type: {found}, expected {exp}": "a string", "a boolean", "i32",
// "i64", "u32", "u64", "f64" (also for float), "a sequence", "a map", "struct Name". Integers out
// of a member's range fail "invalid value: integer `N`, expected i32"; a number with a fraction or
// an exponent is never an integer. Text reads nest at most 127 arrays/objects deep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/result.hpp"

namespace zel::json {

using Value = nlohmann::json;

// JSON text kept as it is and written verbatim (it must already be valid JSON). Read from text it
// is the member's text exactly as it stands; read from a Value it is that value's compact form.
// An empty text is written as null.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// A list of free-form values held as the compact text that write() gives it, with where each item
// starts: a long list (a transcript's words) costs about its text instead of a tree of values.
// Read from text it is built without the tree; an item is parsed only when asked for. It reads
// and writes exactly as std::vector<Value> does.
class ValueList {
 public:
  ValueList() = default;
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  Value operator[](size_t i) const;       // the item parsed
  std::string_view item(size_t i) const;  // the item's compact text
  const std::string& text() const { return text_; }
  // The compact text, moved out; the list is left empty.
  std::string take_text();
  void push_back(const Value& v);
  // Appends an item written by `write_item(std::string& out)`, which must append exactly one
  // value's compact text; a failure leaves the list as it was.
  template <class F>
  Status push_back_with(F&& write_item) {
    text_.pop_back();  // the closing bracket
    const size_t before = text_.size();
    if (!starts_.empty()) text_ += ',';
    const size_t start = text_.size();
    Status s = write_item(text_);
    if (!s) {
      text_.resize(before);
      text_ += ']';
      return s;
    }
    starts_.push_back(start);
    text_ += ']';
    return {};
  }
  void clear();
  // Room for `bytes` of text, so that a long list read item by item is not copied as it grows.
  void reserve(size_t bytes) { text_.reserve(bytes); }
  bool operator==(const ValueList& o) const { return text_ == o.text_; }

 private:
  std::string text_ = "[]";
  std::vector<size_t> starts_;
};

// So that Value(list) builds the list's value.
void to_json(Value& out, const ValueList& list);

// ---------------------------------------------------------------------------------------------
// Free-form values

// Strict parse of one JSON value followed only by white space. Objects with a repeated key keep
// the last occurrence. Failures carry the reader's text and " at line L column C".
Result<Value> parse(std::string_view text);

// Accepts exactly the texts parse() accepts and refuses the others with the same error text,
// without building the value: memory stays flat whatever the size of the text.
Status validate(std::string_view text);

// The compact text write(parse(text)) gives, with the same acceptance and errors, without
// building the value: memory stays near the size of the text.
Result<std::string> compact(std::string_view text);

// The compact text of member `key` of an object given as canonical compact text (as ValueList
// keeps its items), read without building the object; nullopt when it is no object or has no
// such member.
std::optional<std::string_view> compact_member(std::string_view object, std::string_view key);

// Compact and two-space pretty forms; object members come out in ascending byte order of keys.
std::string write(const Value& v);
std::string write_pretty(const Value& v);

// What a value is, as error texts tell it: "integer `5`", "floating point `1.5`", "string \"x\"",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);

// ---------------------------------------------------------------------------------------------
// Writer

class Writer {
 public:
  explicit Writer(bool pretty = false);

  void null();
  void boolean(bool b);
  void i64(int64_t n);
  void u64(uint64_t n);
  void f64(double d);  // shortest round trip; integral below 1e16 keeps ".0"; non-finite -> null
  void f32(float f);   // as f64 with 32-bit shortest digits
  void string(std::string_view s);
  void raw(std::string_view json_text);
  // One value given as its canonical compact text (as ValueList keeps its items), laid out as
  // value() lays out the value it parses to: only white space differs between the two forms.
  void compact_value(std::string_view compact);
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  std::string& buffer();
  std::string take();
  bool pretty() const { return pretty_; }

 private:
  struct Frame {
    bool object;
    bool empty;
  };
  void before_value();
  std::string out_;
  std::vector<Frame> stack_;
  bool pretty_;
  bool after_key_ = false;
};

// Number and string layout on their own (used by the writer and by code that builds text).
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
// The same shortest digits of a finite `d`, plain ("12.5", "100.0", "0.001") when the decimal
// exponent lies in [lowest_plain, 15] and in exponent form ("1.5e-7") otherwise; zero is "0.0".
// append_f64 is this with lowest_plain -5, non-finite values written as null.
void append_shortest(std::string& out, double d, int lowest_plain);
void append_quoted(std::string& out, std::string_view s);
// JSON's white space: blank, tab, line feed and carriage return.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Appends what append_f64 gives the number a JSON number text reads as, when that follows from
// its digits alone: plain decimals with a fraction and at most 15 significant digits, not zero,
// inside the plain range. Otherwise appends nothing and returns false.
bool append_short_decimal(std::string& out, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Records

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  std::optional<M> fallback;   // used when the key is missing (declared defaults only)
  std::string_view alt_key{};  // a second key that fills the same field when reading

  // field("createdAt", &T::created_at).alias("created_at"): both keys are read into the member
  // (together they count as a duplicate); the record is always written with the first key.
  FieldDef alias(std::string_view other) const {
    FieldDef f = *this;
    f.alt_key = other;
    return f;
  }
};

template <class R, class M>
FieldDef<R, M> field(std::string_view key, M R::*member) {
  return FieldDef<R, M>{key, member, std::nullopt};
}

template <class R, class M, class D>
FieldDef<R, M> field_or(std::string_view key, M R::*member, D fallback) {
  return FieldDef<R, M>{key, member, M(std::move(fallback))};
}

// Specialise for every record:
//   template <> struct zel::json::RecordInfo<MyRecord> {
//     static constexpr std::string_view name = "MyRecord";
//     static inline const auto fields = std::make_tuple(field("id", &MyRecord::id), ...);
//     static constexpr bool all_defaults = true;  // optional, see below
//     static constexpr size_t min_elements = 4;   // optional, see below
//   };
// A record is written as an object with every field in declaration order (absent optionals as
// null). It is read from an object (unknown keys skipped, "missing field `k`" for the first
// missing required key, "duplicate field `k`" on the text path) or from an array holding the
// fields by position ("invalid length N, expected struct Name with M elements" when short).
// A key that is missing takes the field_or default, or none for an optional member.
// all_defaults = true: every key may be missing and then keeps the member's default value (the
// record's default member initialisers), and the array form may stop after any position.
// min_elements = N: the array form may stop after position N (fewer fail with the invalid-length
// text); the fields behind it are read as if their keys were missing, so they should be
// optional or declared with field_or.
template <class T>
struct RecordInfo;

// How one C++ type is read and written. Specialised in records.hpp for the supported types and
// for every type with a RecordInfo. A custom specialisation provides
//   template <class R> static Status read(R& r, T& out);   // R: detail::TextReader or ValueReader
//   static void write(Writer& w, const T& v);
// and reads through the reader's members (see detail.hpp): peek(kind), read_null_if, read_string,
// read_bool, read_i64(out, min, max, "i32"), read_u64, read_f64, read_value, read_raw, skip,
// begin_array(expected)/next_element(more), begin_object(expected)/next_key(more, key),
// invalid_type(expected) and error(text), which adds the position on the text path. Nested
// values are read with Codec<X>::read(r, x), so both reading paths share one codec.
template <class T, class Enable = void>
struct Codec;

}  // namespace zel::json

#include "model/json/detail.hpp"  // IWYU pragma: export

namespace zel::json {

template <class T>
Result<T> from_value(const Value& v);

template <class T>
Result<T> from_text(std::string_view text);

template <class T>
void write_to(Writer& w, const T& v);

template <class T>
std::string to_json(const T& v) {
  Writer w(false);
  write_to(w, v);
  return w.take();
}

template <class T>
std::string to_json_pretty(const T& v) {
  Writer w(true);
  write_to(w, v);
  return w.take();
}

}  // namespace zel::json

#include "model/json/records.hpp"  // IWYU pragma: export
