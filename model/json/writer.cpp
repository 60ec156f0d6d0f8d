// The exact writer (number layout, escapes, compact and pretty forms), parse() and describe().
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/json/json.hpp"
#include "model/json/string_bytes.hpp"

namespace zel::json {

namespace {

// Shortest round-trip digits of a finite, non-zero magnitude: value = 0.DIGITS x 10^kk.
struct Digits {
  char buf[32];
  int len = 0;
  int kk = 0;
};

template <class F>
Digits shortest_digits(F v) {
  char tmp[64];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific);
  const char* p = tmp;
  const char* end = res.ptr;
  Digits d;
  if (*p == '-') ++p;
  while (p < end && *p != 'e') {
    if (*p != '.') d.buf[d.len++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  d.kk = exp + 1;
  return d;
}

void append_plain(std::string& out, const Digits& d) {
  if (d.kk > 0) {
    if (d.len <= d.kk) {
      out.append(d.buf, static_cast<size_t>(d.len));
      out.append(static_cast<size_t>(d.kk - d.len), '0');
      out += ".0";
    } else {
      out.append(d.buf, static_cast<size_t>(d.kk));
      out += '.';
      out.append(d.buf + d.kk, static_cast<size_t>(d.len - d.kk));
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-d.kk), '0');
    out.append(d.buf, static_cast<size_t>(d.len));
  }
}

// Finite values only; plain when the decimal exponent is at least `lowest_plain` and below 16.
template <class F>
void append_shortest_form(std::string& out, F v, int lowest_plain) {
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += "0.0";
    return;
  }
  Digits d = shortest_digits(v);
  if (d.kk > lowest_plain && d.kk <= 16) {
    append_plain(out, d);
    return;
  }
  out += d.buf[0];
  if (d.len > 1) {
    out += '.';
    out.append(d.buf + 1, static_cast<size_t>(d.len - 1));
  }
  out += 'e';
  char num[16];
  auto r = std::to_chars(num, num + sizeof num, d.kk - 1);
  out.append(num, r.ptr);
}

constexpr char kHex[] = "0123456789abcdef";

void write_value(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    case Value::value_t::number_integer:
      w.i64(v.get<int64_t>());
      break;
    case Value::value_t::number_unsigned:
      w.u64(v.get<uint64_t>());
      break;
    case Value::value_t::number_float:
      w.f64(v.get<double>());
      break;
    case Value::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& item : v) write_value(w, item);
      w.end_array();
      break;
    case Value::value_t::object:
      w.begin_object();
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        w.key(it.key());
        write_value(w, it.value());
      }
      w.end_object();
      break;
    default:
      w.null();
      break;
  }
}

template <class F>
void append_float(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  append_shortest_form(out, v, -5);
}

}  // namespace

void append_f64(std::string& out, double d) { append_float(out, d); }

// A decimal of at most 15 significant digits comes back from the nearest double as the same
// digits (a double tells apart every two such decimals), so those digits are the double's
// shortest: append_f64 would print them again, and here they are only laid out.
bool append_short_decimal(std::string& out, std::string_view text) {
  constexpr int kSafeDigits = 15;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool neg = p < end && *p == '-';
  if (neg) ++p;
  const char* const int_start = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  const char* const int_end = p;
  if (int_end == int_start || p == end || *p != '.') return false;
  const char* const frac_start = ++p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p != end || p == frac_start) return false;  // an exponent, or not a number this reader read
  const char* frac_end = end;
  while (frac_end > frac_start && frac_end[-1] == '0') --frac_end;
  Digits d;
  if (*int_start != '0') {
    const char* int_last = int_end;
    if (frac_end == frac_start)
      while (int_last > int_start && int_last[-1] == '0') --int_last;
    const auto int_digits = int_last - int_start;
    const auto frac_digits = frac_end - frac_start;
    if (int_digits + frac_digits > kSafeDigits) return false;
    std::memcpy(d.buf, int_start, static_cast<size_t>(int_digits));
    std::memcpy(d.buf + int_digits, frac_start, static_cast<size_t>(frac_digits));
    d.len = static_cast<int>(int_digits + frac_digits);
    d.kk = static_cast<int>(int_end - int_start);
  } else {
    if (int_end - int_start != 1) return false;
    const char* first = frac_start;
    while (first < frac_end && *first == '0') ++first;
    if (first == frac_end || frac_end - first > kSafeDigits) return false;  // zero: left to append_f64
    std::memcpy(d.buf, first, static_cast<size_t>(frac_end - first));
    d.len = static_cast<int>(frac_end - first);
    d.kk = -static_cast<int>(first - frac_start);
  }
  // Outside the plain range the writer uses the exponent form.
  if (d.kk <= -5 || d.kk > 16) return false;
  if (neg) out += '-';
  append_plain(out, d);
  return true;
}

void append_f32(std::string& out, float f) { append_float(out, f); }
void append_shortest(std::string& out, double d, int lowest_plain) { append_shortest_form(out, d, lowest_plain); }

namespace {

// How many bytes the escape of each byte adds: 0 for those written as they are.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;  // \u00XX
  for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
  return t;
}();

// The first two bytes each byte is written as: itself (the second unused), or a backslash and
// the letter of its two-byte escape.
constexpr std::array<char, 256> kEscapeFirst = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
  for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = '\\';
  return t;
}();
constexpr std::array<char, 256> kEscapeSecond = [] {
  std::array<char, 256> t{};
  for (auto [plain, letter] : kShortEscapes) t[static_cast<unsigned char>(plain)] = letter;
  return t;
}();

// Where the first byte from `at` that needs an escape is (s.size() when none does), eight bytes
// at a time: each of a word's bytes that is a quote, a backslash or below 0x20 gets its high bit
// set. A borrow can mark bytes after a marked one, never one before it, so the lowest mark is
// exact.
std::size_t first_escape(std::string_view s, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // The first byte in memory is the word's lowest only on a little-endian machine.
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= s.size(); at += 8) {
      std::uint64_t v;
      std::memcpy(&v, s.data() + at, 8);
      const std::uint64_t marks = zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\')) |
                                  ((v - kOnes * 0x20) & ~v & kHigh);
      if (marks != 0) return at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
  for (; at < s.size(); ++at)
    if (kEscapeExtra[static_cast<unsigned char>(s[at])] != 0) return at;
  return s.size();
}

}  // namespace

// The part before the first byte that needs an escape, often the whole text, is copied as it
// stands. The rest goes through a small buffer appended whole: sixteen bytes are copied at a time,
// and the copy goes on from the first of them that needs an escape, after its escape. The output
// grows as the string does: the long lists reserve their reply beforehand, and measuring every text
// first cost a second pass over it.
void append_quoted(std::string& out, std::string_view s) {
  std::size_t at = first_escape(s, 0);
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  out.append(s.data(), at);
  if (at == s.size()) {
    out += '"';
    return;
  }
  constexpr std::size_t kRoom = 4096;
  char buf[kRoom + 32];  // a copy of sixteen and the longest escape past kRoom
  char* w = buf;
  const char* const d = s.data();
  const std::size_t n = s.size();
  for (;;) {
    if (w >= buf + kRoom) {
      out.append(buf, static_cast<std::size_t>(w - buf));
      w = buf;
    }
    if (at + 16 <= n) {
      std::memcpy(w, d + at, 16);
      const unsigned marks = string_specials16(d + at);
      if (marks == 0) {
        at += 16;
        w += 16;
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(marks));
      at += k;
      w += k;
    } else {
      while (at < n && kEscapeExtra[static_cast<unsigned char>(d[at])] == 0) *w++ = d[at++];
      if (at == n) break;
    }
    const auto c = static_cast<unsigned char>(d[at++]);
    const unsigned extra = kEscapeExtra[c];
    if (extra > 1) {
      *w++ = '\\';
      *w++ = 'u';
      *w++ = '0';
      *w++ = '0';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
      continue;
    }
    w[0] = kEscapeFirst[c];
    w[1] = kEscapeSecond[c];
    w += 2;
  }
  out.append(buf, static_cast<std::size_t>(w - buf));
  out += '"';
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(bool pretty) : pretty_(pretty) {}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (pretty_) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void Writer::i64(int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}
void Writer::u64(uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}
void Writer::f64(double d) {
  before_value();
  append_f64(out_, d);
}
void Writer::f32(float f) {
  before_value();
  append_f32(out_, f);
}
void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}
void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}
void Writer::value(const Value& v) { write_value(*this, v); }

void Writer::compact_value(std::string_view compact) {
  before_value();
  if (!pretty_) {
    out_ += compact;
    return;
  }
  // Canonical compact text has no white space, so every bracket, comma and colon outside a string
  // is structure: the pretty form adds a line and indent after an opening bracket and a comma,
  // before a closing one, and a space after a colon; an empty container stays as it is.
  size_t depth = stack_.size();
  auto new_line = [&] {
    out_ += '\n';
    out_.append(2 * depth, ' ');
  };
  const char* p = compact.data();
  const char* const end = p + compact.size();
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '"': {
        const char* from = p - 1;
        while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;
        if (p < end) ++p;
        out_.append(from, p);
        break;
      }
      case '{':
      case '[':
        out_ += c;
        if (p < end && (*p == '}' || *p == ']')) {
          out_ += *p++;
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        --depth;
        new_line();
        out_ += c;
        break;
      case ',':
        out_ += ',';
        new_line();
        break;
      case ':':
        out_ += ": ";
        break;
      default:
        out_ += c;
    }
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back(Frame{true, true});
}
void Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}
void Writer::end_object() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (pretty_ && !f.empty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += '}';
}
void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(Frame{false, true});
}
void Writer::end_array() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (pretty_ && !f.empty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += ']';
}

std::string& Writer::buffer() { return out_; }
std::string Writer::take() {
  std::string s = std::move(out_);
  out_.clear();
  stack_.clear();
  after_key_ = false;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Free-form values

Result<Value> parse(std::string_view text) {
  detail::TextReader r(text);
  Value v;
  ZEL_CHECK(r.read_value(v));
  ZEL_CHECK(r.finish());
  return v;
}

Status validate(std::string_view text) {
  detail::TextReader r(text);
  ZEL_CHECK(r.skip());
  return r.finish();
}

std::string write(const Value& v) {
  Writer w(false);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  Writer w(true);
  w.value(v);
  return w.take();
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + detail::plain_float(v.get<double>()) + "`";
    case Value::value_t::string:
      return "string \"" + v.get_ref<const std::string&>() + "\"";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "null";
  }
}

namespace detail {

std::string plain_float(double d) {
  std::string out;
  if (std::isnan(d)) return "NaN";
  if (std::signbit(d)) out += '-';
  if (std::isinf(d)) return out + "inf";
  if (d == 0) return out + "0.0";
  append_plain(out, shortest_digits(d));
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.form) {
    case Number::Int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::UInt:
      return "integer `" + std::to_string(n.u) + "`";
    default:
      return "floating point `" + plain_float(n.d) + "`";
  }
}

}  // namespace detail

}  // namespace zel::json
