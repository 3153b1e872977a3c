// Raising the library's errors as `quv_package.PackageError`.
#pragma once

#include <expected>
#include <utility>

#include "bindings.hpp"
#include "quv_package/error.hpp"

namespace quv_package::python {

// Sets `quv_package.PackageError` for `error` and throws pybind11's carrier of a set Python error.
[[noreturn]] void raise_package_error(const PackageError& error);

// The value of a library result, or the raised error. Call with the GIL held.
template <class T>
T unwrap(std::expected<T, PackageError>&& result) {
  if (!result) raise_package_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quv_package::python
