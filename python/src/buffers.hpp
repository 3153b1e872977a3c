// Bytes between Python and C++ without copies: borrowing a Python buffer, and NumPy arrays that
// own or view C++ bytes.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "bindings.hpp"

namespace quv_package::python {

// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, NumPy arrays),
// borrowed for this object's lifetime. The exporter cannot resize them meanwhile, so the view
// stays valid while the GIL is released. Raises TypeError for other objects.
class BorrowedBytes {
 public:
  explicit BorrowedBytes(py::handle object);
  ~BorrowedBytes() { PyBuffer_Release(&view_); }
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// A one-dimensional NumPy array that takes over `values`' storage: no copy is made.
template <class T>
py::array_t<T> owning_array(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* pointer) { delete static_cast<std::vector<T>*>(pointer); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// A read-only uint8 array over `bytes`, which lie inside memory that `owner` keeps alive.
[[nodiscard]] py::array_t<std::uint8_t> read_only_view(std::span<const std::uint8_t> bytes,
                                                       py::object owner);

}  // namespace quv_package::python
