// Patch<T>: a field of a partial update that is left out (keep), null (clear) or a value (set).
#pragma once

#include <optional>
#include <utility>

namespace zel {

template <class T>
struct Patch {
  enum class State { Keep, Clear, Set };
  State state = State::Keep;
  T value{};

  static Patch keep() { return Patch{}; }
  static Patch clear() { return Patch{State::Clear, T{}}; }
  static Patch set(T v) { return Patch{State::Set, std::move(v)}; }

  bool is_keep() const { return state == State::Keep; }
  bool is_clear() const { return state == State::Clear; }
  bool is_set() const { return state == State::Set; }
};

}  // namespace zel
