// Raising the library's errors as `quv_package.PackageError`.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "bindings.hpp"
#include "quv_package/error.hpp"

namespace quv_package::python {

// Sets `quv_package.PackageError` for `error` and throws pybind11's carrier of a set Python error.
[[noreturn]] void raise_package_error(const PackageError& error);
// The same with `message` in place of the error's own, for the module's own words about an error
// of kind Io.
[[noreturn]] void raise_package_error(const PackageError& error, std::string_view message);

// The value of a library result, or the raised error. Call with the GIL held.
template <class T>
T unwrap(std::expected<T, PackageError>&& result) {
  if (!result) raise_package_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs `operation` without the GIL and returns its result, or raises its error with the GIL back.
template <class Operation>
auto without_gil(Operation&& operation) {
  auto result = [&] {
    py::gil_scoped_release released;
    return operation();
  }();
  return unwrap(std::move(result));
}

}  // namespace quv_package::python
