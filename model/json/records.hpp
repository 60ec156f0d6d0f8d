// Codecs of the supported member types and of records, and the template definitions of
// from_value, from_text and write_to.
#pragma once

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

namespace zel::json {

namespace detail {

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(RecordInfo<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct AllDefaults : std::false_type {};
template <class T>
struct AllDefaults<T, std::void_t<decltype(RecordInfo<T>::all_defaults)>>
    : std::bool_constant<RecordInfo<T>::all_defaults> {};

template <class T, class = void>
struct MinElements : std::integral_constant<size_t, std::numeric_limits<size_t>::max()> {};
template <class T>
struct MinElements<T, std::void_t<decltype(RecordInfo<T>::min_elements)>>
    : std::integral_constant<size_t, RecordInfo<T>::min_elements> {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Calls f(index, field) for each field until f returns true.
template <class Tuple, class F, size_t... I>
bool any_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  return (f(std::integral_constant<size_t, I>{}, std::get<I>(t)) || ...);
}
template <class Tuple, class F>
bool any_field(const Tuple& t, F&& f) {
  return any_field(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Round to nearest like the hardware does, without the undefined cast of a value beyond the
// float range: past the midpoint above the largest float the result is infinity.
inline float nearest_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kMidpoint = 0x1.ffffffp127;
  if (d > kMax) return d < kMidpoint ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  if (d < -kMax) return d > -kMidpoint ? -std::numeric_limits<float>::max() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

template <class T>
struct MemberOf;
template <class R, class M>
struct MemberOf<FieldDef<R, M>> {
  using type = M;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Scalars

template <>
struct Codec<std::string> {
  template <class R>
  static Status read(R& r, std::string& out) {
    return r.read_string(out);
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  template <class R>
  static Status read(R& r, bool& out) {
    return r.read_bool(out);
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<int32_t> {
  template <class R>
  static Status read(R& r, int32_t& out) {
    int64_t n = 0;
    ZEL_CHECK(r.read_i64(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32"));
    out = static_cast<int32_t>(n);
    return {};
  }
  static void write(Writer& w, int32_t v) { w.i64(v); }
};

template <>
struct Codec<int64_t> {
  template <class R>
  static Status read(R& r, int64_t& out) {
    return r.read_i64(out, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64");
  }
  static void write(Writer& w, int64_t v) { w.i64(v); }
};

template <>
struct Codec<uint32_t> {
  template <class R>
  static Status read(R& r, uint32_t& out) {
    uint64_t n = 0;
    ZEL_CHECK(r.read_u64(n, std::numeric_limits<uint32_t>::max(), "u32"));
    out = static_cast<uint32_t>(n);
    return {};
  }
  static void write(Writer& w, uint32_t v) { w.u64(v); }
};

template <>
struct Codec<uint64_t> {
  template <class R>
  static Status read(R& r, uint64_t& out) {
    return r.read_u64(out, std::numeric_limits<uint64_t>::max(), "u64");
  }
  static void write(Writer& w, uint64_t v) { w.u64(v); }
};

template <>
struct Codec<double> {
  template <class R>
  static Status read(R& r, double& out) {
    return r.read_f64(out);
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

// A 32-bit float takes the nearest value of the number read; written with 32-bit digits.
template <>
struct Codec<float> {
  template <class R>
  static Status read(R& r, float& out) {
    double d = 0;
    ZEL_CHECK(r.read_f64(d));
    out = detail::nearest_float(d);
    return {};
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<Value> {
  template <class R>
  static Status read(R& r, Value& out) {
    return r.read_value(out);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<RawJson> {
  template <class R>
  static Status read(R& r, RawJson& out) {
    return r.read_raw(out.text);
  }
  // An empty text (a member never filled) would make the output invalid, so it is written as null.
  static void write(Writer& w, const RawJson& v) {
    if (v.text.empty())
      w.null();
    else
      w.raw(v.text);
  }
};

// Read as std::vector<Value> reads, item by item into compact text; written as it would write.
template <>
struct Codec<ValueList> {
  static constexpr size_t kReserveFrom = 1 << 20;
  template <class R>
  static Status read(R& r, ValueList& out) {
    ZEL_CHECK(r.begin_array("a sequence"));
    out.clear();
    // A long list's compact text is about as long as the text it is read from, seldom longer:
    // room for what is left of that text spares the copies of a string grown by doubling (a
    // hundred thousand words grew through 16 MB of copies and first touches of fresh pages).
    // Only what is written is touched; a short text is left to grow as it will.
    if constexpr (requires { r.unread(); })
      if (r.unread() >= kReserveFrom) out.reserve(r.unread());
    for (;;) {
      bool more = false;
      ZEL_CHECK(r.next_element(more));
      if (!more) return {};
      ZEL_CHECK(out.push_back_with([&](std::string& text) { return r.read_compact(text); }));
    }
  }
  static void write(Writer& w, const ValueList& v) {
    if (!w.pretty()) {
      w.raw(v.text());
      return;
    }
    // The items are canonical compact text: laid out again, not parsed.
    w.begin_array();
    for (size_t i = 0; i < v.size(); ++i) w.compact_value(v.item(i));
    w.end_array();
  }
};

// ---------------------------------------------------------------------------------------------
// Containers

// Null reads as absent; absent is written as null.
template <class X>
struct Codec<std::optional<X>> {
  template <class R>
  static Status read(R& r, std::optional<X>& out) {
    bool was_null = false;
    ZEL_CHECK(r.read_null_if(was_null));
    if (was_null) {
      out.reset();
      return {};
    }
    X x{};
    ZEL_CHECK(Codec<X>::read(r, x));
    out = std::move(x);
    return {};
  }
  static void write(Writer& w, const std::optional<X>& v) {
    if (v)
      Codec<X>::write(w, *v);
    else
      w.null();
  }
};

template <class X>
struct Codec<std::vector<X>> {
  template <class R>
  static Status read(R& r, std::vector<X>& out) {
    ZEL_CHECK(r.begin_array("a sequence"));
    out.clear();
    for (;;) {
      bool more = false;
      ZEL_CHECK(r.next_element(more));
      if (!more) return {};
      if constexpr (std::is_same_v<X, bool>) {
        bool b = false;
        ZEL_CHECK(Codec<bool>::read(r, b));
        out.push_back(b);
      } else {
        out.emplace_back();
        ZEL_CHECK(Codec<X>::read(r, out.back()));
      }
    }
  }
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& x : v) Codec<X>::write(w, x);
    w.end_array();
  }
};

// A repeated key keeps its last value.
template <class X>
struct Codec<std::map<std::string, X>> {
  template <class R>
  static Status read(R& r, std::map<std::string, X>& out) {
    ZEL_CHECK(r.begin_object("a map"));
    out.clear();
    for (;;) {
      bool more = false;
      std::string_view key;
      ZEL_CHECK(r.next_key(more, key));
      if (!more) return {};
      X& slot = out[std::string(key)];
      slot = X{};
      ZEL_CHECK(Codec<X>::read(r, slot));
    }
  }
  static void write(Writer& w, const std::map<std::string, X>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------------
// Records

template <class T>
struct Codec<T, std::enable_if_t<detail::IsRecord<T>::value>> {
  using Info = RecordInfo<T>;
  using Fields = std::remove_cv_t<std::remove_reference_t<decltype(Info::fields)>>;
  static constexpr size_t kCount = std::tuple_size_v<Fields>;
  static constexpr bool kAllDefaults = detail::AllDefaults<T>::value;
  // Positions the array form needs at least.
  static constexpr size_t kMinElements = kAllDefaults ? 0 : std::min<size_t>(detail::MinElements<T>::value, kCount);

  static const std::string& expected() {
    static const std::string text = "struct " + std::string(Info::name);
    return text;
  }

  template <class R>
  static Status read(R& r, T& out) {
    detail::Kind kind = detail::Kind::Null;
    ZEL_CHECK(r.peek(kind));
    if (kind == detail::Kind::Object) return read_object(r, out);
    if (kind == detail::Kind::Array) return read_array(r, out);
    return r.invalid_type(expected());
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::any_field(Info::fields, [&](auto, const auto& f) {
      using M = typename detail::MemberOf<std::decay_t<decltype(f)>>::type;
      w.key(f.key);
      Codec<M>::write(w, v.*f.member);
      return false;
    });
    w.end_object();
  }

 private:
  // Fields that were not read: declared default, absent optional, the member's own default in an
  // all-defaults record, or the missing-field failure (first in field order).
  template <class R>
  static Status finish_missing(R& r, T& out, const std::array<bool, kCount>& seen) {
    Status st;
    detail::any_field(Info::fields, [&](auto i, const auto& f) {
      using M = typename detail::MemberOf<std::decay_t<decltype(f)>>::type;
      if (seen[i]) return false;
      if (f.fallback) {
        out.*f.member = *f.fallback;
      } else if constexpr (detail::IsOptional<M>::value) {
        (out.*f.member).reset();
      } else if constexpr (!kAllDefaults) {
        st = r.error("missing field `" + std::string(f.key) + "`");
        return true;
      }
      return false;
    });
    return st;
  }

  template <class R>
  static Status read_object(R& r, T& out) {
    ZEL_CHECK(r.begin_object(expected()));
    std::array<bool, kCount> seen{};
    for (;;) {
      bool more = false;
      std::string_view key;
      ZEL_CHECK(r.next_key(more, key));
      if (!more) break;
      Status st;
      bool known = detail::any_field(Info::fields, [&](auto i, const auto& f) {
        using M = typename detail::MemberOf<std::decay_t<decltype(f)>>::type;
        if (f.key != key && (f.alt_key.empty() || f.alt_key != key)) return false;
        if constexpr (R::kDuplicateCheck) {
          if (seen[i]) {
            st = r.key_error("duplicate field `" + std::string(f.key) + "`");
            return true;
          }
        }
        seen[i] = true;
        st = Codec<M>::read(r, out.*f.member);
        return true;
      });
      if (!known) st = r.skip();
      if (!st) return st;
    }
    return finish_missing(r, out, seen);
  }

  template <class R>
  static Status read_array(R& r, T& out) {
    ZEL_CHECK(r.begin_array(expected()));
    std::array<bool, kCount> seen{};
    Status st;
    bool ended = false;
    detail::any_field(Info::fields, [&](auto i, const auto& f) {
      using M = typename detail::MemberOf<std::decay_t<decltype(f)>>::type;
      bool more = false;
      st = r.next_element(more);
      if (!st) return true;
      if (!more) {
        ended = true;
        if (i < kMinElements) {
          st = r.error("invalid length " + std::to_string(i) + ", expected " + expected() + " with " +
                       std::to_string(kCount) + (kCount == 1 ? " element" : " elements"));
        }
        return true;
      }
      seen[i] = true;
      st = Codec<M>::read(r, out.*f.member);
      return !st.ok();
    });
    if (!st) return st;
    if (!ended) {
      bool more = false;
      ZEL_CHECK(r.next_element(more));
      if (more) return r.too_many_elements();
    }
    return finish_missing(r, out, seen);
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T>
Result<T> from_value(const Value& v) {
  detail::ValueReader r(v);
  T out{};
  Status st = Codec<T>::read(r, out);
  if (!st) return st.take_error();
  return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
  detail::TextReader r(text);
  T out{};
  Status st = Codec<T>::read(r, out);
  if (!st) return st.take_error();
  ZEL_CHECK(r.finish());
  return out;
}

template <class T>
void write_to(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

}  // namespace zel::json
