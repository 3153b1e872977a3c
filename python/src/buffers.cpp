/*
 * Moves bytes between Python buffers and C++ memory: it borrows a C-contiguous buffer for the life
 * of a wrapper, copies any buffer in C order, wraps C++ spans as read-only NumPy arrays kept alive
 * by an owner object, and fills new bytes objects. The page helpers round a span inward to whole
 * pages before advising the kernel, so the advice never reaches memory outside the span.
 * `bytes_taking` copies without the GIL and gives the source's pages back as each piece is copied.
 */
#include "buffers.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "arguments.hpp"

namespace quv_package::python {

namespace {

// A buffer read in place must be one run of bytes; say so plainly for an array that is not.
[[noreturn]] void refuse_buffer(py::handle object, const std::string& what, const char* kind) {
  // Drops the error of the failed PyObject_GetBuffer so that the TypeError below is the only one
  // raised.
  PyErr_Clear();
  // The object exports a buffer but was refused for its layout, so the message points to a
  // contiguous copy.
  if (PyObject_CheckBuffer(object.ptr()) != 0) {
    throw py::type_error(fmt::format(
        "{} must be a {}C-contiguous bytes-like object: this {} is not contiguous and is read in "
        "place (numpy.ascontiguousarray gives a contiguous copy)",
        what, kind, type_name(object)));
  }
  throw py::type_error(fmt::format("{} must be a {}C-contiguous bytes-like object, not {}", what,
                                   kind, type_name(object)));
}

}  // namespace

BorrowedBytes::BorrowedBytes(py::handle object, const std::string& what) {
  // Any C-contiguous buffer is read as its raw bytes, whatever its item format.
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
    refuse_buffer(object, what, "");
  }
}

WritableBytes::WritableBytes(py::handle object, const std::string& what) {
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) != 0) {
    refuse_buffer(object, what, "writable ");
  }
}

std::vector<std::uint8_t> copied_bytes(py::handle object, const std::string& what) {
  Py_buffer view;
  // PyBUF_FULL_RO also takes strided buffers, which PyBuffer_ToContiguous then gathers in C order.
  if (PyUnicode_Check(object.ptr()) ||
      PyObject_GetBuffer(object.ptr(), &view, PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    throw py::type_error(
        fmt::format("{} must be a bytes-like object, not {}", what, type_name(object)));
  }
  // view.len is the total byte count of the buffer, so the vector is exactly the size that
  // PyBuffer_ToContiguous fills.
  std::vector<std::uint8_t> copied(static_cast<std::size_t>(view.len));
  const int failed = PyBuffer_ToContiguous(copied.data(), &view, view.len, 'C');
  // The view is released before the failure check, so an error does not leave the buffer exported.
  PyBuffer_Release(&view);
  if (failed != 0) throw py::error_already_set();
  return copied;
}

MessageSource::MessageSource(py::handle object, const std::string& what) {
  if (PyBytes_Check(object.ptr())) {
    // A bytes object cannot change, so it is borrowed rather than copied.
    borrowed_ = std::make_unique<BorrowedBytes>(object, what);
  } else {
    copied_ = copied_bytes(object, what);
  }
}

py::array_t<std::uint8_t> read_only_view(std::span<const std::uint8_t> bytes, py::object owner) {
  py::array_t<std::uint8_t> array(static_cast<py::ssize_t>(bytes.size()), bytes.data(),
                                  std::move(owner));
  // Clears NumPy's writeable flag, so Python cannot write through the array into the owner's
  // memory.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

py::array_t<std::uint8_t> view_of_buffer(std::span<const std::uint8_t> bytes,
                                         const py::object& exporter) {
  // The memoryview holds the export and becomes the array's owner, so the exporter stays locked
  // until the array is gone.
  PyObject* memoryview = PyMemoryView_FromObject(exporter.ptr());
  if (memoryview == nullptr) throw py::error_already_set();
  return read_only_view(bytes, py::reinterpret_steal<py::object>(memoryview));
}

py::bytes new_bytes(std::size_t size) {
  PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size));
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(object);
}

void advise_large_pages(std::span<std::uint8_t> bytes) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  // Rounds inward to 2 MiB boundaries: a span that starts at 1 MiB and is 4 MiB long gives
  // first_large 2 MiB and end_large 4 MiB, so only [2 MiB, 4 MiB) is advised.
  const std::uintptr_t first_large = (start + large_page - 1) / large_page * large_page;
  const std::uintptr_t end_large = (start + bytes.size()) / large_page * large_page;
  if (end_large > first_large) {
    static_cast<void>(
        ::madvise(reinterpret_cast<void*>(first_large), end_large - first_large, MADV_HUGEPAGE));
  }
}

void fault_in(std::span<std::uint8_t> bytes) noexcept {
  advise_large_pages(bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (start + page - 1) / page * page;
  // The same inward rounding with the system page size keeps MADV_POPULATE_WRITE off any partial
  // page at either end.
  const std::uintptr_t end = (start + bytes.size()) / page * page;
  if (end > first) {
    // Older kernels refuse the advice; the pages then come one fault at a time.
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE));
  }
}

py::bytes bytes_taking(std::vector<std::uint8_t>&& bytes) {
  auto result = new_bytes(bytes.size());
  PyObject* const object = result.ptr();
  {
    // Nothing else can see the new object yet.
    const py::gil_scoped_release released;
    constexpr std::size_t piece = std::size_t{16} << 20;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    char* const target = PyBytes_AS_STRING(object);
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    // Only whole pages of the source are given back: the allocator keeps its own words around it.
    std::uintptr_t given_back = (start + page - 1) / page * page;
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
      const std::size_t count = std::min(piece, bytes.size() - offset);
      std::memcpy(target + offset, bytes.data() + offset, count);
      const std::uintptr_t copied = (start + offset + count) / page * page;
      if (copied > given_back) {
        ::madvise(reinterpret_cast<void*>(given_back), copied - given_back, MADV_DONTNEED);
        given_back = copied;
      }
    }
    // Swapping with an empty vector frees the source's storage while the GIL is still released and
    // leaves the caller's vector empty.
    std::vector<std::uint8_t>().swap(bytes);
  }
  return result;
}

}  // namespace quv_package::python
