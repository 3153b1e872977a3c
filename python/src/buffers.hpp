// Bytes between Python and C++ without copies: borrowing a Python buffer, and NumPy arrays that
// own or view C++ bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "bindings.hpp"

namespace quv_package::python {

// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, NumPy arrays),
// borrowed for this object's lifetime. The exporter cannot resize them meanwhile, so the view
// stays valid while the GIL is released. Raises TypeError naming `what` for other objects.
class BorrowedBytes {
 public:
  BorrowedBytes(py::handle object, const std::string& what);
  ~BorrowedBytes() { PyBuffer_Release(&view_); }
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// The bytes of any writable C-contiguous buffer (bytearray, writable NumPy arrays and
// memoryviews), borrowed for this object's lifetime, for a call to write into. Raises TypeError
// naming `what` for other objects, read-only buffers (bytes) included.
class WritableBytes {
 public:
  WritableBytes(py::handle object, const std::string& what);
  ~WritableBytes() { PyBuffer_Release(&view_); }
  WritableBytes(const WritableBytes&) = delete;
  WritableBytes& operator=(const WritableBytes&) = delete;

  [[nodiscard]] std::span<std::uint8_t> bytes() const {
    return {static_cast<std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// The bytes of any object with the buffer protocol except str, copied in C order: a strided
// NumPy array too. Raises TypeError naming `what` for other objects.
[[nodiscard]] std::vector<std::uint8_t> copied_bytes(py::handle object, const std::string& what);

// The bytes of a message to parse. A `bytes` object is borrowed, since nothing can change it; any
// other buffer (bytearray, NumPy array, memoryview, a mapped file) is copied first, because another
// thread could write into it while the parse runs without the GIL; so any buffer is taken, strided
// ones included.
class MessageSource {
 public:
  MessageSource(py::handle object, const std::string& what);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return borrowed_ ? borrowed_->bytes() : std::span<const std::uint8_t>(copied_);
  }

 private:
  std::unique_ptr<BorrowedBytes> borrowed_;
  std::vector<std::uint8_t> copied_;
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

// A read-only uint8 array over `bytes` inside the buffer of `exporter`, which it keeps exported
// (so a bytearray cannot be resized under it).
[[nodiscard]] py::array_t<std::uint8_t> view_of_buffer(std::span<const std::uint8_t> bytes,
                                                       const py::object& exporter);

[[nodiscard]] inline py::bytes to_bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A new bytes object of `size` bytes, its contents not yet written: fill it before anything else
// sees it.
[[nodiscard]] py::bytes new_bytes(std::size_t size);

// Asks for large pages under `bytes` where the kernel gives them on request: fresh memory written
// later then costs one fault per 2 MiB instead of one per page, which on a virtual machine is most
// of a write. Pages never written are not taken. Nothing changes where the system cannot.
void advise_large_pages(std::span<std::uint8_t> bytes) noexcept;

// Makes the whole pages of `bytes` resident at once, before the caller writes all of them: one
// call instead of a fault per page, which fresh memory costs most where pages are slow to get (a
// virtual machine's). Nothing changes where the system cannot.
void fault_in(std::span<std::uint8_t> bytes) noexcept;

// Room for `rows` values in the empty `column`, in large pages (see advise_large_pages), so that
// filling it neither moves it nor faults a page at a time.
template <class T>
void reserve_column(std::vector<T>& column, std::size_t rows) {
  column.reserve(rows);
  advise_large_pages(
      {reinterpret_cast<std::uint8_t*>(column.data()), column.capacity() * sizeof(T)});
}

// A bytes object with the contents of `bytes`, which it empties: each piece's pages go back to the
// system once copied, so the process never holds the two whole (a message and 16 MiB at most).
[[nodiscard]] py::bytes bytes_taking(std::vector<std::uint8_t>&& bytes);

}  // namespace quv_package::python
