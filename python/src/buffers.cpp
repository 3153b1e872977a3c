#include "buffers.hpp"

namespace quv_package::python {

BorrowedBytes::BorrowedBytes(py::handle object) {
  // Any C-contiguous buffer is read as its raw bytes, whatever its item format.
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    throw py::type_error("expected a C-contiguous bytes-like object, got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  }
}

py::array_t<std::uint8_t> read_only_view(std::span<const std::uint8_t> bytes, py::object owner) {
  py::array_t<std::uint8_t> array(static_cast<py::ssize_t>(bytes.size()), bytes.data(),
                                  std::move(owner));
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

}  // namespace quv_package::python
