// Lists of free-form values held as compact text, and the text-to-compact-text pass behind them.
#include "model/json/json.hpp"

namespace zel::json {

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
