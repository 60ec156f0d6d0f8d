// The two pull readers behind every codec: one over JSON text (positions, duplicate keys, no DOM),
// one over an already parsed Value. Both offer the same member functions, so a codec is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/result.hpp"

namespace zel::json {
using Value = nlohmann::json;
}

namespace zel::json::detail {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A number as the text spells it: an integer that fits 64 bits keeps its integer form.
struct Number {
  enum Form : uint8_t { Int, UInt, Float } form = Int;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0.0;
};

std::string describe_number(const Number& n);  // "integer `5`" / "floating point `1.5`"
std::string plain_float(double d);             // decimal digits, never an exponent

// Reader over JSON text. Errors end with " at line L column C". Arrays and objects are walked
// with begin_*/next_*; every other member consumes exactly one value.
class TextReader {
 public:
  static constexpr bool kDuplicateCheck = true;

  explicit TextReader(std::string_view text);

  Status peek(Kind& kind);
  Status read_null_if(bool& was_null);  // consumes the value only when it is null
  Status read_string(std::string& out);
  Status read_bool(bool& out);
  Status read_i64(int64_t& out, int64_t min, int64_t max, std::string_view expected);
  Status read_u64(uint64_t& out, uint64_t max, std::string_view expected);
  Status read_f64(double& out);
  Status read_value(Value& out);
  Status read_raw(std::string& out);  // the value's text as it stands
  // Appends the compact text that write() gives the parsed value, with the same acceptance and
  // errors as read_value, building no value: objects are held only as their members' texts.
  Status read_compact(std::string& out);
  Status skip();
  Status invalid_type(std::string_view expected);  // "invalid type: {found}, expected {expected}"

  Status begin_array(std::string_view expected);
  Status next_element(bool& more);  // false once the closing bracket is consumed
  Status begin_object(std::string_view expected);
  // The key stays valid until the next call; the colon is consumed.
  Status next_key(bool& more, std::string_view& key);

  Err error(std::string_view msg) const;      // at the last consumed character
  Err key_error(std::string_view msg) const;  // at the key last returned by next_key
  Err too_many_elements() const;              // "trailing characters" at the extra element
  Status finish();                            // only white space may follow
  size_t unread() const { return size_t(end_ - p_); }  // bytes of text not consumed yet

 private:
  Err fail_at(size_t consumed, std::string_view msg) const;
  Err fail_peek(std::string_view msg) const;
  Err fail_eof(std::string_view msg) const;
  Err fail_last(std::string_view msg) const;
  void skip_ws();
  Status parse_ident(std::string_view rest);
  // With `convert` false a number with a fraction or an exponent is only checked: its form is
  // Float, its value left unset.
  Status parse_number(Number& n, bool convert = true);
  // The string's text is appended to `out`; with nullptr it is only checked.
  Status parse_string(std::string* out);
  Status parse_escape(std::string* out);
  Status parse_hex4(uint32_t& cp);
  Status enter();
  Status value_into(Value& out);
  Status skip_value();

  // The members of an object read_compact() is writing: each key, and where the member's text
  // (its quoted key, the colon and its value) stands in the output. One per depth, kept for the reader's life so a long list of objects
  // reuses them.
  struct CompactMembers {
    struct Member {
      size_t key_at, key_size, text_at, text_size;
    };
    std::string keys;
    std::vector<Member> members;
    std::vector<size_t> order;  // for an object laid out again: its members in key order
    std::string written;        // and their texts as they were first written
  };
  static void sort_members(std::string& out, size_t from, CompactMembers& m);

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = 128;
  bool fresh_ = false;  // a container was just opened: no comma before its first member
  size_t key_end_ = 0;
  std::string key_;
  std::string scratch_;
  std::deque<CompactMembers> compact_members_;  // a deque: a deeper level never moves a shallower one
};

// Reader over a parsed Value: no positions, no duplicate keys (the value already collapsed them).
class ValueReader {
 public:
  static constexpr bool kDuplicateCheck = false;

  explicit ValueReader(const Value& v) : cur_(&v) {}

  Status peek(Kind& kind);
  Status read_null_if(bool& was_null);
  Status read_string(std::string& out);
  Status read_bool(bool& out);
  Status read_i64(int64_t& out, int64_t min, int64_t max, std::string_view expected);
  Status read_u64(uint64_t& out, uint64_t max, std::string_view expected);
  Status read_f64(double& out);
  Status read_value(Value& out);
  Status read_raw(std::string& out);
  Status read_compact(std::string& out);
  Status skip() { return {}; }
  Status invalid_type(std::string_view expected);

  Status begin_array(std::string_view expected);
  Status next_element(bool& more);
  Status begin_object(std::string_view expected);
  Status next_key(bool& more, std::string_view& key);

  Err error(std::string_view msg) const;
  Err key_error(std::string_view msg) const { return error(msg); }
  Err too_many_elements() const;  // "invalid length N, expected fewer elements in array"
  Status finish() { return {}; }

 private:
  struct Frame {
    const Value* container;
    size_t index;              // arrays
    Value::const_iterator it;  // objects
  };
  const Value* cur_;
  std::vector<Frame> stack_;
};

}  // namespace zel::json::detail
