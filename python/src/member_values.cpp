/*
 * Copies any C-contiguous bytes-like object into an owned vector and then releases the buffer. A
 * str or any other object is refused with a TypeError that names the argument and its type.
 */
#include "member_values.hpp"

namespace quv_package::python {

std::vector<std::uint8_t> bytes_from(py::handle object, const std::string& what) {
  Py_buffer view;
  if (PyUnicode_Check(object.ptr()) ||
      PyObject_GetBuffer(object.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    throw py::type_error(
        fmt::format("{} must be a bytes-like object, not {}", what, type_name(object)));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
  std::vector<std::uint8_t> copied(bytes, bytes + view.len);
  PyBuffer_Release(&view);
  return copied;
}

}  // namespace quv_package::python
