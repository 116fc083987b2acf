/*
 * A success-or-error return type: a function returns either its value or an Err wrapper, and the
 * caller tests the result before reading one side. Err is a separate type, so success and failure
 * stay distinct even when both carry the same type, such as a string. The void form keeps only an
 * optional error, and an absent error means success.
 */
#pragma once
// A value or an error, for fallible operations at module boundaries.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tuvo {

template <class E>
struct Err {
  E error;
};

// Lets Err{x} deduce its error type from x.
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> fail(std::string message) {
  return Err<std::string>{std::move(message)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Chosen by index, not by type, so a Result whose T and E are both strings still records which
  // side was set.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <class U>
  Result(Err<U> err) : data_(std::in_place_index<1>, E(std::move(err.error))) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Requires a failed result: on a success std::get throws std::bad_variant_access.
  const E& error() const { return std::get<1>(data_); }
  E& error() { return std::get<1>(data_); }

  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
  Result(Err<U> err) : error_(E(std::move(err.error))) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Call only when ok() is false: dereferencing an empty optional is undefined.
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace tuvo
