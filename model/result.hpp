// Result<T>: a value or one human-readable error text; the way every layer reports failure.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zel {

// The failure side of a Result: the text that reaches the user unchanged.
struct Err {
  std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Err e) : error_(std::move(e.text)) {}    // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T take() { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

  const std::string& error() const { return error_; }
  Err take_error() { return Err{std::move(error_)}; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.text)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Err take_error() { return Err{std::move(error_)}; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace zel

// Evaluates a Result expression; on failure returns its error from the enclosing function,
// otherwise binds the value to `var`.
#define ZEL_CONCAT_INNER(a, b) a##b
#define ZEL_CONCAT(a, b) ZEL_CONCAT_INNER(a, b)
#define ZEL_TRY(var, expr)                                    \
  auto ZEL_CONCAT(zel_try_, __LINE__) = (expr);               \
  if (!ZEL_CONCAT(zel_try_, __LINE__).ok())                   \
    return ZEL_CONCAT(zel_try_, __LINE__).take_error();       \
  auto var = ZEL_CONCAT(zel_try_, __LINE__).take()
#define ZEL_CHECK(expr)                                       \
  do {                                                        \
    auto zel_check_ = (expr);                                 \
    if (!zel_check_.ok()) return zel_check_.take_error();     \
  } while (0)
