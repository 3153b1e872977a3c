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
// or what it adds to the library's.
[[noreturn]] void raise_package_error(const PackageError& error, std::string_view message);

// The same as an object of a class that is both `builtin` (ValueError, say) and PackageError, for
// an error that Python users expect as that built-in.
[[noreturn]] void raise_package_error_as(const PackageError& error, py::handle builtin,
                                         std::string_view message);

// For an operation on the file the user named `file` (the Python object given): an error of kind
// Io raises the OSError subclass of its errno (FileNotFoundError, IsADirectoryError,
// PermissionError...) with `filename` and `errno`, whose class is also a PackageError; any other
// error raises as raise_package_error does.
[[noreturn]] void raise_file_error(const PackageError& error, py::handle file);

// The value of a library result, or the raised error. Call with the GIL held.
template <class T>
T unwrap(std::expected<T, PackageError>&& result) {
  if (!result) raise_package_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The same for an operation on the file named `file`: see raise_file_error.
template <class T>
T unwrap_file(std::expected<T, PackageError>&& result, py::handle file) {
  if (!result) raise_file_error(result.error(), file);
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
