// A value or the error that took its place; the client's failures travel as
// these up to the run step, which alone prints them.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace zun::cli {

template <typename T, typename E>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool hasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  // Preconditions: hasValue() for value(), !hasValue() for error().
  T& value() {
    assert(hasValue());
    return std::get<0>(state_);
  }
  const T& value() const {
    assert(hasValue());
    return std::get<0>(state_);
  }
  const E& error() const {
    assert(!hasValue());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

}  // namespace zun::cli
