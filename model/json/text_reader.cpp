// The strict reader over JSON text: tokens, numbers, strings, nesting depth and error positions.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "model/json/json.hpp"
#include "model/utf8.hpp"

namespace zel::json::detail {

namespace {

// Two plain comparisons, so the answer depends on neither the locale nor the sign of char, and a
// byte of 0x80 or above is not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four bytes are enough for the largest code point parse_escape can build: the pair DBFF DFFF
// gives 0x10FFFF. Surrogates are turned away there before this is called.
void append_utf8(std::string& out, uint32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(bytes, cp));
}

// Reserves the full length up front so that the appends do not grow the string again; an argument
// left out is an empty view and adds nothing.
std::string join(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size() + d.size());
  s.append(a).append(b).append(c).append(d);
  return s;
}

}  // namespace

// Keeps pointers into `text` and copies none of it, so the caller's buffer must outlive the
// reader. p_ is the next unread byte and end_ is one past the last.
TextReader::TextReader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// ---------------------------------------------------------------------------------------------
// Errors

Err TextReader::fail_at(size_t consumed, std::string_view msg) const {
  // The column counts the bytes of the line up to and including the offending one.
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < consumed; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string s(msg);
  s += " at line ";
  s += std::to_string(line);
  s += " column ";
  s += std::to_string(consumed - line_start);
  return err(std::move(s));
}

// For an error at the byte p_ points to, which has not been consumed: the 1 added makes the
// position include it. In `[1 2]` the 2 is at offset 3 and is reported as column 4. At the end of
// the text there is no such byte, so nothing is added.
Err TextReader::fail_peek(std::string_view msg) const {
  size_t at = static_cast<size_t>(p_ - begin_);
  return fail_at(p_ < end_ ? at + 1 : at, msg);
}
Err TextReader::fail_eof(std::string_view msg) const { return fail_at(static_cast<size_t>(end_ - begin_), msg); }
// For an error found after the bytes at fault were consumed: p_ is already past them, so the
// position is that of the last byte read.
Err TextReader::fail_last(std::string_view msg) const { return fail_at(static_cast<size_t>(p_ - begin_), msg); }
Err TextReader::error(std::string_view msg) const { return fail_last(msg); }
// Points at the closing quote of the last key read, although next_key has since moved past the
// colon. Reading a nested object overwrites key_end_, so call this before reading a value that may
// hold one.
Err TextReader::key_error(std::string_view msg) const { return fail_at(key_end_, msg); }
Err TextReader::too_many_elements() const { return fail_peek("trailing characters"); }

// ---------------------------------------------------------------------------------------------
// Tokens

void TextReader::skip_ws() {
  while (p_ < end_ && is_json_space(*p_)) ++p_;
}

// Reading a value stops right after it and does not look at what follows. A caller that wants the
// text to hold one value and nothing else has to call this last, as compact() does.
Status TextReader::finish() {
  skip_ws();
  if (p_ != end_) return fail_peek("trailing characters");
  return {};
}

// `rest` is the literal without its first letter, which the caller has already matched and which
// is stepped over here unchecked. Nothing after the literal is examined: in `nullx` the x is left
// for the next call to reject.
Status TextReader::parse_ident(std::string_view rest) {
  ++p_;
  for (char c : rest) {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (*p_ != c) return fail_peek("expected ident");
    ++p_;
  }
  return {};
}

Status TextReader::enter() {
  // The count falls by one for each open array or object, and next_element or next_key gives it
  // back at the closing bracket. The test comes before ++p_ so that the error points at the
  // bracket that went too deep. The limit also bounds the recursion of value_into, skip_value and
  // read_compact.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  ++p_;
  // Tells the next call of next_element or next_key that no comma is due yet. One flag serves
  // every depth because that call clears it before a nested value can be read.
  fresh_ = true;
  return {};
}

// Decides the kind from the first byte alone and leaves p_ on it, so the branch that follows can
// parse from there without skipping space again. A kind is no promise that the value is well
// formed: `nope` is Null here and fails in parse_ident.
Status TextReader::peek(Kind& kind) {
  skip_ws();
  if (p_ == end_) return fail_eof("EOF while parsing a value");
  switch (*p_) {
    case 'n':
      kind = Kind::Null;
      return {};
    case 't':
    case 'f':
      kind = Kind::Bool;
      return {};
    case '"':
      kind = Kind::String;
      return {};
    case '[':
      kind = Kind::Array;
      return {};
    case '{':
      kind = Kind::Object;
      return {};
    default:
      if (*p_ == '-' || is_digit(*p_)) {
        kind = Kind::Number;
        return {};
      }
      return fail_peek("expected value");
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers

Status TextReader::parse_number(Number& n, bool convert) {
  // The caller has checked that p_ is on a minus sign or a digit, so this first read needs no test
  // against end_. `start` is kept because from_chars reads the whole number again, sign included.
  const char* start = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  // A number cut off by the end of the text is a value cut off there.
  if (p_ == end_) return fail_eof("EOF while parsing a value");
  if (!is_digit(*p_)) return fail_peek("invalid number");
  uint64_t mag = 0;
  bool overflow = false;
  const char* int_start = p_;
  // A leading zero must stand alone: `0`, `0.5` and `0e1` pass, while `01` is refused at the 1.
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else {
    while (p_ < end_ && is_digit(*p_)) {
      unsigned digit = static_cast<unsigned>(*p_ - '0');
      // Tests before multiplying whether mag * 10 + digit still fits. With mag
      // 1844674407370955161, a last digit 5 gives the largest uint64_t and passes, while a 6 sets
      // the flag. The flag stays set, since mag has wrapped and means nothing from then on.
      if (mag > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
      mag = mag * 10 + digit;
      ++p_;
    }
  }
  const char* int_end = p_;
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  const char* frac_end = p_;
  int64_t exp = 0;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool exp_neg = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
      exp_neg = *p_ == '-';
      ++p_;
    }
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_peek("invalid number");
    while (p_ < end_ && is_digit(*p_)) {
      // Further digits are consumed but dropped once exp reaches a thousand million, so exp stays
      // below 10^10 and cannot overflow. An exponent that size is far outside a double's range
      // already, so the exact value does not matter.
      if (exp < 1'000'000'000) exp = exp * 10 + (*p_ - '0');
      ++p_;
    }
    if (exp_neg) exp = -exp;
  }
  // Integers take the narrowest form that holds them: Int up to 2^63 - 1, UInt above that, and Int
  // for negatives down to -2^63. Integers beyond these ranges fall through to Float, as does
  // anything with a fraction or an exponent, so `1.0` and `1e2` are floats.
  if (!is_float && !overflow) {
    if (!neg && mag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      n.form = Number::Int;
      n.i = static_cast<int64_t>(mag);
      return {};
    }
    if (!neg) {
      n.form = Number::UInt;
      n.u = mag;
      return {};
    }
    // "-0" is kept as the float negative zero: an integer has no sign of zero to keep.
    if (mag != 0 && mag <= uint64_t{1} << 63) {
      n.form = Number::Int;
      // Negating while still unsigned avoids signed overflow for mag 2^63, which has no positive
      // int64_t. The result converts to the smallest int64_t.
      n.i = static_cast<int64_t>(0 - mag);
      return {};
    }
  }
  n.form = Number::Float;
  // The syntax has been checked but n.d is left unset and the range untested, so a caller passing
  // false must not read n.d when the form is Float.
  if (!convert) return {};
  auto [ptr, ec] = std::from_chars(start, p_, n.d);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first significant digit.
    int64_t e10 = exp;
    const char* q = int_start;
    while (q < int_end && *q == '0') ++q;
    // `123e400` has three digits before the point, so e10 is 403 and the number is too large.
    if (q < int_end) {
      e10 += int_end - q;
    } else {
      // int_end is on the point, so f starts at the first fraction digit, and each zero there
      // lowers the exponent by one. `0.001e400` gives 398, too large; `0.1e-400` gives -400, which
      // is read as zero with its sign kept.
      const char* f = int_end + 1;
      while (f < frac_end && *f == '0') {
        ++f;
        --e10;
      }
    }
    if (e10 > 0) return fail_last("number out of range");
    n.d = neg ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != p_) {
    return fail_last("invalid number");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Strings

Status TextReader::parse_hex4(uint32_t& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    // A text that ends inside the escape is a string cut off there, like any other.
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    char c = *p_;
    uint32_t v;
    if (c >= '0' && c <= '9')
      v = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v = static_cast<uint32_t>(c - 'A' + 10);
    else
      return fail_peek("invalid escape");
    cp = cp * 16 + v;
    ++p_;
  }
  return {};
}

// With a null `out` the checks are the same and nothing is stored, which is how skip_value and the
// first pass of read_compact use it. On success p_ is past the whole escape.
Status TextReader::parse_escape(std::string* out) {
  // p_ is just past the backslash.
  if (p_ == end_) return fail_eof("EOF while parsing a string");
  char c = *p_;
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      ++p_;
      uint32_t cp;
      ZEL_CHECK(parse_hex4(cp));
      // A low surrogate may come only as the second half of a pair, which the branch below
      // consumes, so one met here has no partner.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_last("invalid unicode code point");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Text that stops where the second half could still begin is reported as cut off; any
        // other continuation is reported as a lone surrogate.
        if (p_ == end_ || (p_[0] == '\\' && end_ - p_ == 1)) return fail_eof("EOF while parsing a string");
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_last("lone leading surrogate in hex escape");
        p_ += 2;
        uint32_t lo;
        ZEL_CHECK(parse_hex4(lo));
        if (lo < 0xDC00 || lo > 0xDFFF) return fail_last("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
      // Returns here because parse_hex4 has already moved past the last digit; the ++p_ at the end
      // is for the one-letter escapes.
      return {};
    }
    default:
      return fail_peek("invalid escape");
  }
  if (out) *out += plain;
  ++p_;
  return {};
}

// Expects p_ on the opening quote and appends to `out` without clearing it, so callers clear it
// first. If it fails, `out` may hold the part decoded so far.
Status TextReader::parse_string(std::string* out) {
  ++p_;  // opening quote
  // `run` marks the start of bytes not yet copied. They are appended in one piece at an escape or
  // at the closing quote, so text without escapes is copied once.
  const char* run = p_;
  for (;;) {
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p_;
    }
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (out) out->append(run, p_);
      ++p_;
      return {};
    }
    if (c == '\\') {
      if (out) out->append(run, p_);
      ++p_;
      ZEL_CHECK(parse_escape(out));
      // The escape has put its own decoded form in `out`, so the next run must start after it or
      // the raw escape would be copied too.
      run = p_;
      continue;
    }
    if (c >= 0x80) {
      const Utf8Char u = decode_utf8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
      if (u.truncated) return fail_eof("EOF while parsing a string");
      if (!u.valid) return fail_peek("invalid unicode code point");
      // `run` is left alone: checked UTF-8 bytes are copied as they are, together with their
      // neighbours.
      p_ += u.len;
      continue;
    }
    return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---------------------------------------------------------------------------------------------
// Values

Status TextReader::read_null_if(bool& was_null) {
  skip_ws();
  was_null = p_ < end_ && *p_ == 'n';
  if (was_null) return parse_ident("ull");
  return {};
}

// Reads the offending value in order to name it in the message, so a malformed value gives its own
// syntax error instead, and the end of the text gives the EOF error from peek. Arrays and objects
// are not read: the error points at their opening bracket.
Status TextReader::invalid_type(std::string_view expected) {
  Kind kind = Kind::Null;
  ZEL_CHECK(peek(kind));
  std::string found;
  switch (kind) {
    case Kind::Null:
      ZEL_CHECK(parse_ident("ull"));
      found = "null";
      break;
    case Kind::Bool: {
      bool b = false;
      // This cannot come back here through read_bool's own error path, since peek has already seen
      // a `t` or an `f`.
      ZEL_CHECK(read_bool(b));
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      Number n;
      ZEL_CHECK(parse_number(n));
      found = describe_number(n);
      break;
    }
    case Kind::String:
      scratch_.clear();
      ZEL_CHECK(parse_string(&scratch_));
      found = join("string \"", scratch_, "\"");
      break;
    case Kind::Array:
      return fail_peek(join("invalid type: sequence, expected ", expected));
    case Kind::Object:
      return fail_peek(join("invalid type: map, expected ", expected));
  }
  return fail_last(join("invalid type: ", found, ", expected ", expected));
}

Status TextReader::read_string(std::string& out) {
  skip_ws();
  if (p_ == end_ || *p_ != '"') return invalid_type("a string");
  out.clear();
  return parse_string(&out);
}

Status TextReader::read_bool(bool& out) {
  skip_ws();
  if (p_ < end_ && *p_ == 't') {
    out = true;
    return parse_ident("rue");
  }
  if (p_ < end_ && *p_ == 'f') {
    out = false;
    return parse_ident("alse");
  }
  return invalid_type("a boolean");
}

Status TextReader::read_i64(int64_t& out, int64_t min, int64_t max, std::string_view expected) {
  skip_ws();
  if (p_ == end_ || !(*p_ == '-' || is_digit(*p_))) return invalid_type(expected);
  Number n;
  ZEL_CHECK(parse_number(n));
  if (n.form == Number::Float) return fail_last(join("invalid type: ", describe_number(n), ", expected ", expected));
  // UInt is tested first because n.i is not set in that form, and such a value is above the
  // int64_t maximum anyway. `-0` has already been refused above as a float.
  if (n.form == Number::UInt || n.i < min || n.i > max)
    return fail_last(join("invalid value: ", describe_number(n), ", expected ", expected));
  out = n.i;
  return {};
}

Status TextReader::read_u64(uint64_t& out, uint64_t max, std::string_view expected) {
  skip_ws();
  if (p_ == end_ || !(*p_ == '-' || is_digit(*p_))) return invalid_type(expected);
  Number n;
  ZEL_CHECK(parse_number(n));
  if (n.form == Number::Float) return fail_last(join("invalid type: ", describe_number(n), ", expected ", expected));
  // A negative n.i wraps to a huge value here, which does no harm: the sign is tested below before
  // u can be stored.
  uint64_t u = n.form == Number::UInt ? n.u : static_cast<uint64_t>(n.i);
  if ((n.form == Number::Int && n.i < 0) || u > max)
    return fail_last(join("invalid value: ", describe_number(n), ", expected ", expected));
  out = u;
  return {};
}

Status TextReader::read_f64(double& out) {
  skip_ws();
  if (p_ == end_ || !(*p_ == '-' || is_digit(*p_))) return invalid_type("f64");
  Number n;
  ZEL_CHECK(parse_number(n));
  // Integers beyond 2^53 may be rounded to the nearest double; that is accepted without an error.
  out = n.form == Number::Int ? static_cast<double>(n.i) : n.form == Number::UInt ? static_cast<double>(n.u) : n.d;
  return {};
}

Status TextReader::begin_array(std::string_view expected) {
  skip_ws();
  if (p_ == end_ || *p_ != '[') return invalid_type(expected);
  return enter();
}

Status TextReader::begin_object(std::string_view expected) {
  skip_ws();
  if (p_ == end_ || *p_ != '{') return invalid_type(expected);
  return enter();
}

// Call it before each element, and read or skip that element before calling again. When `more`
// comes back false the closing bracket is consumed and the array must not be asked again.
Status TextReader::next_element(bool& more) {
  skip_ws();
  if (p_ == end_) return fail_eof("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    ++remaining_depth_;
    // Needed for an empty array, where the flag is still set: left so, it would let the enclosing
    // array accept `[[] 1]` without a comma.
    fresh_ = false;
    more = false;
    return {};
  }
  // No comma is looked for before the first element. In `[,1]` this reports an element, and
  // reading it then fails on the comma with "expected value".
  if (fresh_) {
    fresh_ = false;
  } else {
    if (*p_ != ',') return fail_peek("expected `,` or `]`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (*p_ == ']') return fail_peek("trailing comma");
  }
  more = true;
  return {};
}

// `key` views key_, which the next call overwrites, also one made for a nested object. Copy the
// key before reading the value if it is needed afterwards.
Status TextReader::next_key(bool& more, std::string_view& key) {
  skip_ws();
  if (p_ == end_) return fail_eof("EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    ++remaining_depth_;
    fresh_ = false;
    more = false;
    return {};
  }
  if (fresh_) {
    fresh_ = false;
  } else {
    if (*p_ != ',') return fail_peek("expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (*p_ == '}') return fail_peek("trailing comma");
  }
  if (*p_ != '"') return fail_peek("key must be a string");
  key_.clear();
  ZEL_CHECK(parse_string(&key_));
  // Taken right after the closing quote, before the colon is read, so that key_error points at the
  // key.
  key_end_ = static_cast<size_t>(p_ - begin_);
  skip_ws();
  if (p_ == end_) return fail_eof("EOF while parsing an object");
  if (*p_ != ':') return fail_peek("expected `:`");
  ++p_;
  key = key_;
  more = true;
  return {};
}

// Builds the value in place by recursion, with the depth bounded by enter(). On failure `out`
// keeps whatever had been built up to then.
Status TextReader::value_into(Value& out) {
  Kind kind = Kind::Null;
  ZEL_CHECK(peek(kind));
  switch (kind) {
    case Kind::Null:
      out = nullptr;
      return parse_ident("ull");
    case Kind::Bool: {
      bool b = false;
      ZEL_CHECK(read_bool(b));
      out = b;
      return {};
    }
    case Kind::Number: {
      Number n;
      ZEL_CHECK(parse_number(n));
      if (n.form == Number::Int)
        out = n.i;
      else if (n.form == Number::UInt)
        out = n.u;
      else
        out = n.d;
      return {};
    }
    case Kind::String: {
      std::string s;
      ZEL_CHECK(parse_string(&s));
      out = std::move(s);
      return {};
    }
    case Kind::Array: {
      ZEL_CHECK(enter());
      out = Value::array();
      for (;;) {
        bool more = false;
        ZEL_CHECK(next_element(more));
        if (!more) return {};
        // The element is added empty and then filled through back(), which spares building it
        // apart and moving it in. The recursion writes inside that element and does not grow this
        // array, so the reference holds.
        out.push_back(Value());
        ZEL_CHECK(value_into(out.back()));
      }
    }
    case Kind::Object: {
      ZEL_CHECK(enter());
      out = Value::object();
      auto& members = out.get_ref<Value::object_t&>();
      for (;;) {
        bool more = false;
        std::string_view key;
        ZEL_CHECK(next_key(more, key));
        if (!more) return {};
        // A repeated key keeps its last value.
        Value& slot = members[std::string(key)];
        ZEL_CHECK(value_into(slot));
      }
    }
  }
  return {};
}

// Applies the same checks as a real read, so a skipped value with a bad escape, a number out of
// range or too much nesting still fails.
Status TextReader::skip_value() {
  Kind kind = Kind::Null;
  ZEL_CHECK(peek(kind));
  switch (kind) {
    case Kind::Null:
      return parse_ident("ull");
    case Kind::Bool: {
      bool b = false;
      return read_bool(b);
    }
    case Kind::Number: {
      Number n;
      return parse_number(n);
    }
    case Kind::String:
      return parse_string(nullptr);
    case Kind::Array: {
      ZEL_CHECK(enter());
      for (;;) {
        bool more = false;
        ZEL_CHECK(next_element(more));
        if (!more) return {};
        ZEL_CHECK(skip_value());
      }
    }
    case Kind::Object: {
      ZEL_CHECK(enter());
      for (;;) {
        bool more = false;
        std::string_view key;
        ZEL_CHECK(next_key(more, key));
        if (!more) return {};
        ZEL_CHECK(skip_value());
      }
    }
  }
  return {};
}

Status TextReader::read_value(Value& out) { return value_into(out); }
Status TextReader::skip() { return skip_value(); }

Status TextReader::read_raw(std::string& out) {
  skip_ws();
  // Taken after the space is skipped, and skip_value stops right at the end of the value, so `out`
  // gets the source bytes without space on either side. Space inside the value stays. `out` is
  // replaced, and only on success.
  const char* start = p_;
  ZEL_CHECK(skip_value());
  out.assign(start, p_);
  return {};
}

// Lays the members written from `from` on out again in ascending key order, the last of a
// repeated key kept. Most objects have a handful of members: for those an insertion sort keeps
// equal keys in their order without the buffer the library's stable sort takes.
void TextReader::sort_members(std::string& out, size_t from, CompactMembers& m) {
  // A copy is needed because `out` is rewritten from `from` on while the members are still being
  // taken from it.
  m.written.assign(out, from, std::string::npos);
  auto key_of = [&](size_t i) { return std::string_view(m.keys).substr(m.members[i].key_at, m.members[i].key_size); };
  m.order.clear();
  // Indices are sorted, not members, starting in the order of the text. For `{"b":1,"a":2,"b":3}`
  // the order 0, 1, 2 becomes 1, 0, 2, and the first `b` keeps its place before the second.
  for (size_t i = 0; i < m.members.size(); ++i) m.order.push_back(i);
  auto before = [&](size_t a, size_t b) { return key_of(a) < key_of(b); };
  if (m.order.size() > 16) {
    std::stable_sort(m.order.begin(), m.order.end(), before);
  } else {
    for (size_t i = 1; i < m.order.size(); ++i)
      for (size_t at = i; at > 0 && before(m.order[at], m.order[at - 1]); --at) std::swap(m.order[at], m.order[at - 1]);
  }
  out.resize(from);
  bool first = true;
  for (size_t k = 0; k < m.order.size(); ++k) {
    const size_t i = m.order[k];
    // Equal keys are now neighbours in text order, so dropping one that is followed by its equal
    // leaves the last. The example above comes out as `"a":2,"b":3`.
    if (k + 1 < m.order.size() && key_of(i) == key_of(m.order[k + 1])) continue;  // a later one follows
    if (!first) out += ',';
    first = false;
    // text_at counts from the start of `out`, while the copy starts at `from`, hence the
    // subtraction. The piece covers key, colon and value but no comma, so commas are laid afresh.
    out.append(m.written, m.members[i].text_at - from, m.members[i].text_size);
  }
}

// Appends to `out` and does not clear it, which lets the recursion write nested values straight
// into the parent's text. On failure the part already written stays there.
Status TextReader::read_compact(std::string& out) {
  Kind kind = Kind::Null;
  ZEL_CHECK(peek(kind));
  switch (kind) {
    case Kind::Null:
      ZEL_CHECK(parse_ident("ull"));
      out += "null";
      return {};
    case Kind::Bool: {
      bool b = false;
      ZEL_CHECK(read_bool(b));
      out += b ? "true" : "false";
      return {};
    }
    case Kind::Number: {
      const char* const at = p_;
      Number n;
      // Conversion is put off, as the digits may be enough to write the short form without going
      // through a double.
      ZEL_CHECK(parse_number(n, false));
      // The longest integers, such as -9223372036854775808, take 20 characters, so to_chars has
      // room.
      char buf[24];
      if (n.form == Number::Int) {
        out.append(buf, std::to_chars(buf, buf + sizeof buf, n.i).ptr);
      } else if (n.form == Number::UInt) {
        out.append(buf, std::to_chars(buf, buf + sizeof buf, n.u).ptr);
      } else if (!append_short_decimal(out, std::string_view(at, static_cast<size_t>(p_ - at)))) {
        // Digits that do not settle it: the number is read, and its double printed.
        p_ = at;
        ZEL_CHECK(parse_number(n));
        append_f64(out, n.d);
      }
      return {};
    }
    case Kind::String: {
      // A string without escapes is written as it stands: the reader let through no byte that
      // the writer escapes.
      const char* const at = p_;
      ZEL_CHECK(parse_string(nullptr));
      const std::string_view quoted(at, static_cast<size_t>(p_ - at));
      if (quoted.find('\\') == std::string_view::npos) {
        out.append(quoted);
        return {};
      }
      p_ = at;
      scratch_.clear();
      ZEL_CHECK(parse_string(&scratch_));
      append_quoted(out, scratch_);
      return {};
    }
    case Kind::Array: {
      ZEL_CHECK(enter());
      out += '[';
      for (bool first = true;; first = false) {
        bool more = false;
        ZEL_CHECK(next_element(more));
        if (!more) break;
        if (!first) out += ',';
        ZEL_CHECK(read_compact(out));
      }
      out += ']';
      return {};
    }
    case Kind::Object: {
      ZEL_CHECK(enter());
      // Members come out in key order and a repeated key keeps its last value, as in a parsed
      // value. They are written where they stand while their keys come in ascending order, as in
      // text this writer made; an object whose keys do not is laid out again once it closes.
      const size_t level = static_cast<size_t>(128 - remaining_depth_);
      while (compact_members_.size() < level) compact_members_.emplace_back();
      // This reference is still used after nested objects have been read, and those may add
      // entries. compact_members_ must therefore be a container whose emplace_back leaves
      // references to existing entries valid.
      CompactMembers& m = compact_members_[level - 1];
      m.keys.clear();
      m.members.clear();
      out += '{';
      const size_t from = out.size();
      bool ordered = true;
      for (;;) {
        bool more = false;
        std::string_view key;
        ZEL_CHECK(next_key(more, key));
        if (!more) break;
        if (ordered && !m.members.empty()) {
          const auto& last = m.members.back();
          // Strictly less, so a repeated key also clears the flag and is dropped by sort_members.
          // Once cleared, the flag stays so for the rest of the object.
          ordered = std::string_view(m.keys).substr(last.key_at, last.key_size) < key;
        }
        const size_t key_at = m.keys.size();
        m.keys += key;
        if (!m.members.empty()) out += ',';
        // Taken after the comma, so that the recorded text starts at the quoted key and can be
        // moved without its separator.
        const size_t text_at = out.size();
        append_quoted(out, key);
        out += ':';
        ZEL_CHECK(read_compact(out));  // `key` is not valid past this
        // Nested objects append to the keys of their own entry, so the growth of m.keys since
        // key_at is exactly this key's length.
        m.members.push_back({key_at, m.keys.size() - key_at, text_at, out.size() - text_at});
      }
      if (!ordered) sort_members(out, from, m);
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace zel::json::detail
