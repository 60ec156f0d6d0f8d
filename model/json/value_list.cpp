// Lists of free-form values held as compact text, and the text-to-compact-text pass behind them.
#include "model/json/json.hpp"

#include <algorithm>
#include <cstring>

namespace zel::json {
namespace {

// Where the value that starts at `i` of a compact text ends.
size_t end_of_compact_value(std::string_view t, size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') {
    // The first quote after an even run of backslashes ends the string (the run escapes itself).
    const char* const d = t.data();
    for (size_t from = i + 1;;) {
      const void* q = std::memchr(d + from, '"', t.size() - from);
      if (!q) return t.size();
      const size_t at = static_cast<size_t>(static_cast<const char*>(q) - d);
      size_t run = at;
      while (run > from && d[run - 1] == '\\') --run;
      if ((at - run) % 2 == 0) return at + 1;
      from = at + 1;
    }
  }
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        i = end_of_compact_value(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

// Whether a quoted key of compact text names `key`: a key without escapes is its own bytes.
bool key_is(std::string_view quoted, std::string_view key) {
  if (quoted.size() < 2) return false;
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  auto text = from_text<std::string>(quoted);
  return text && *text == key;
}

}  // namespace

std::optional<std::string_view> compact_member(std::string_view object, std::string_view key) {
  if (object.size() < 2 || object.front() != '{') return std::nullopt;
  size_t i = 1;
  while (i < object.size() && object[i] == '"') {
    const size_t key_end = end_of_compact_value(object, i);
    const size_t value = key_end + 1;  // past the colon
    const size_t value_end = end_of_compact_value(object, value);
    if (value > object.size()) return std::nullopt;
    if (key_is(object.substr(i, key_end - i), key)) return object.substr(value, value_end - value);
    i = value_end + 1;  // past the comma
  }
  return std::nullopt;
}

Value ValueList::operator[](size_t i) const {
  auto v = parse(item(i));
  return v ? v.take() : Value();
}

std::string_view ValueList::item(size_t i) const {
  const size_t start = starts_.at(i);
  // Each item ends at the comma before the next one or at the closing bracket.
  const size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size() - 1;
  return std::string_view(text_).substr(start, end - start);
}

void ValueList::push_back(const Value& v) {
  (void)push_back_with([&](std::string& out) -> Status {
    out += write(v);
    return {};
  });
}

std::string ValueList::take_text() {
  std::string out = std::move(text_);
  clear();
  return out;
}

void ValueList::clear() {
  text_ = "[]";
  starts_.clear();
}

void to_json(Value& out, const ValueList& list) {
  out = Value::array();
  for (size_t i = 0; i < list.size(); ++i) out.push_back(list[i]);
}

Result<std::string> compact(std::string_view text) {
  detail::TextReader r(text);
  std::string out;
  ZEL_CHECK(r.read_compact(out));
  ZEL_CHECK(r.finish());
  return out;
}

}  // namespace zel::json
