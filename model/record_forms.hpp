// Record forms beyond the common ones: an array form whose trailing positions may be left out,
// and the object form of a record reached from a codec of its own.
#pragma once

#include <string>

#include "model/json/json.hpp"

namespace zel::json {

// The same fields and name as T, read and written by the common record codec; lets a custom
// Codec<T> hand the object form back to it.
template <class T>
struct ObjectForm : T {};
template <class T>
struct RecordInfo<ObjectForm<T>> : RecordInfo<T> {};

namespace detail {

// Reads the array form of a record whose positions from `min` on may be left out (they keep the
// record's defaults). Too few positions fail with the common invalid-length text.
template <class T, class R>
Status read_short_array(R& r, T& out, size_t min) {
  using Info = RecordInfo<T>;
  using Fields = std::remove_cv_t<std::remove_reference_t<decltype(Info::fields)>>;
  constexpr size_t kCount = std::tuple_size_v<Fields>;
  const std::string expected = "struct " + std::string(Info::name);
  ZEL_CHECK(r.begin_array(expected));
  Status st;
  bool ended = false;
  any_field(Info::fields, [&](auto i, const auto& f) {
    using M = typename MemberOf<std::decay_t<decltype(f)>>::type;
    bool more = false;
    st = r.next_element(more);
    if (!st) return true;
    if (!more) {
      ended = true;
      if (i < min)
        st = r.error("invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                     std::to_string(kCount) + " elements");
      return true;
    }
    st = Codec<M>::read(r, out.*f.member);
    return !st.ok();
  });
  if (!st) return st;
  if (!ended) {
    bool more = false;
    ZEL_CHECK(r.next_element(more));
    if (more) return r.too_many_elements();
  }
  return {};
}

}  // namespace detail
}  // namespace zel::json
