// The reader over an already parsed value, with the same wording as the text reader but no positions.
#include "model/json/json.hpp"

namespace zel::json::detail {

namespace {

// Reads typed data out of a parsed Value tree through a cursor, cur_, and a stack of the
// containers being walked. A scalar read checks the type under the cursor, then fills the caller's
// variable or returns an error worded from describe(). begin_array and begin_object push a frame;
// next_element and next_key move the cursor to a child, and at the end put it back on the
// container and pop the frame. They use the top frame unchecked, so each walk must be opened by
// its begin call first.
Err type_error(const Value& found, std::string_view expected) {
  return err("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Err value_error(const Value& found, std::string_view expected) {
  return err("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

}  // namespace

Err ValueReader::error(std::string_view msg) const { return err(std::string(msg)); }

Err ValueReader::too_many_elements() const {
  // This is the container's full size, not the count read so far: a five-element array gives
  // "invalid length 5" even when the caller stopped after three.
  size_t n = stack_.empty() ? 0 : stack_.back().container->size();
  return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
}

Status ValueReader::peek(Kind& kind) {
  switch (cur_->type()) {
    case Value::value_t::boolean:
      kind = Kind::Bool;
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      kind = Kind::Number;
      break;
    case Value::value_t::string:
      kind = Kind::String;
      break;
    case Value::value_t::array:
      kind = Kind::Array;
      break;
    case Value::value_t::object:
      kind = Kind::Object;
      break;
    default:
      kind = Kind::Null;
      break;
  }
  return {};
}

Status ValueReader::read_null_if(bool& was_null) {
  was_null = cur_->is_null();
  return {};
}

Status ValueReader::invalid_type(std::string_view expected) { return type_error(*cur_, expected); }

Status ValueReader::read_string(std::string& out) {
  if (!cur_->is_string()) return type_error(*cur_, "a string");
  out = cur_->get_ref<const std::string&>();
  return {};
}

Status ValueReader::read_bool(bool& out) {
  if (!cur_->is_boolean()) return type_error(*cur_, "a boolean");
  out = cur_->get<bool>();
  return {};
}

Status ValueReader::read_i64(int64_t& out, int64_t min, int64_t max, std::string_view expected) {
  if (cur_->is_number_unsigned()) return value_error(*cur_, expected);
  if (!cur_->is_number_integer()) return type_error(*cur_, expected);
  int64_t n = cur_->get<int64_t>();
  // Both bounds are inclusive, and out is left untouched on failure.
  if (n < min || n > max) return value_error(*cur_, expected);
  out = n;
  return {};
}

Status ValueReader::read_u64(uint64_t& out, uint64_t max, std::string_view expected) {
  // is_number_integer() holds for unsigned values too, so they are taken first; above the int64_t
  // maximum they would turn negative in the signed path below.
  if (cur_->is_number_unsigned()) {
    uint64_t n = cur_->get<uint64_t>();
    if (n > max) return value_error(*cur_, expected);
    out = n;
    return {};
  }
  if (!cur_->is_number_integer()) return type_error(*cur_, expected);
  int64_t n = cur_->get<int64_t>();
  // The sign is tested before the cast: -1 would become 18446744073709551615 and pass when max is
  // the full 64-bit range.
  if (n < 0 || static_cast<uint64_t>(n) > max) return value_error(*cur_, expected);
  out = static_cast<uint64_t>(n);
  return {};
}

Status ValueReader::read_f64(double& out) {
  // Integers are numbers as well, so a stored 3 is read as 3.0.
  if (!cur_->is_number()) return type_error(*cur_, "f64");
  out = cur_->get<double>();
  return {};
}

Status ValueReader::read_value(Value& out) {
  out = *cur_;
  return {};
}

Status ValueReader::read_raw(std::string& out) {
  out = write(*cur_);
  return {};
}

Status ValueReader::read_compact(std::string& out) {
  // Appends to what out already holds, whereas read_raw replaces it.
  out += write(*cur_);
  return {};
}

Status ValueReader::begin_array(std::string_view expected) {
  if (!cur_->is_array()) return type_error(*cur_, expected);
  stack_.push_back(Frame{cur_, 0, {}});
  return {};
}

Status ValueReader::next_element(bool& more) {
  Frame& f = stack_.back();
  if (f.index < f.container->size()) {
    cur_ = &(*f.container)[f.index++];
    more = true;
    return {};
  }
  // The cursor must be restored before the pop, because f refers to the frame that pop_back
  // destroys. Left on the last element, it would make a later read look at the child instead of
  // the array.
  cur_ = f.container;
  stack_.pop_back();
  more = false;
  return {};
}

Status ValueReader::begin_object(std::string_view expected) {
  if (!cur_->is_object()) return type_error(*cur_, expected);
  stack_.push_back(Frame{cur_, 0, cur_->cbegin()});
  return {};
}

Status ValueReader::next_key(bool& more, std::string_view& key) {
  Frame& f = stack_.back();
  if (f.it != f.container->cend()) {
    // The view points at the key inside the tree, so it holds only while that object is alive and
    // unchanged.
    key = f.it.key();
    cur_ = &f.it.value();
    // The iterator moves on now, while cur_ keeps the value's address, so a caller may ignore a
    // value and ask for the next key at once.
    ++f.it;
    more = true;
    return {};
  }
  cur_ = f.container;
  stack_.pop_back();
  more = false;
  return {};
}

}  // namespace zel::json::detail
