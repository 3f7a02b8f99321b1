/*
 * Carries either a value or an error through one return: a bare value converts to a successful
 * Result, and fail() wraps an error that converts to a failed one, so callers test ok() before
 * they read either side.
 */
#pragma once
// One result type for the whole code base: a value or an error. GCC 12 has no std::expected.
#include <string>
#include <utility>
#include <variant>

namespace qjv {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

// A string literal picks this overload over the template, so the error owns a std::string copy
// instead of a pointer.
inline Unexpected<std::string> fail(const char* e) { return Unexpected<std::string>{e}; }

template <typename T, typename E = std::string>
class Result {
 public:
  // Built by index because T and E may be the same type, as in Result<std::string>.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename G>
  Result(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failed Result this throws std::bad_variant_access, as error() does on a successful one.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation with no value.
struct Unit {};

template <typename E = std::string>
using Status = Result<Unit, E>;

inline Unit ok() { return {}; }

}  // namespace qjv
