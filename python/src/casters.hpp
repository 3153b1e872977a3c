// Conversions between Python values and the library's enumerations and byte arrays.
//
// Every translation unit of the module includes this header, so each C++ type has one
// conversion throughout the module.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "quv_package/fields.hpp"

namespace quv_package::python {

namespace py = pybind11;

// The Python enum class (an `enum.IntEnum`) of each enumeration, created when the module loads.
template <DescribedEnum Enum>
inline py::handle enum_class;

}  // namespace quv_package::python

namespace pybind11::detail {

// Enumerations travel as members of their `enum.IntEnum`; a plain int is accepted where it names
// an enumerant, anything else is refused rather than stored unchecked.
template <quv_package::DescribedEnum Enum>
struct type_caster<Enum> {
  PYBIND11_TYPE_CASTER(Enum, const_name("IntEnum"));

  bool load(handle source, bool convert) {
    const handle type = quv_package::python::enum_class<Enum>;
    // Plain ints only: a bool or another enumeration's member is a mistake, not a number.
    if (!isinstance(source, type) && (!convert || !PyLong_CheckExact(source.ptr()))) {
      return false;
    }
    const long number = PyLong_AsLong(source.ptr());
    if (number == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    using Underlying = std::underlying_type_t<Enum>;
    if (number < 0 || number > std::numeric_limits<Underlying>::max()) return false;
    const auto candidate = static_cast<Enum>(static_cast<Underlying>(number));
    if (!quv_package::enumerant_name(candidate)) return false;
    value = candidate;
    return true;
  }

  static handle cast(Enum source, return_value_policy, handle) {
    using Underlying = std::underlying_type_t<Enum>;
    // A value outside the enumeration (only a C++ caller can make one) stays a plain int.
    if (!quv_package::enumerant_name(source)) {
      return PyLong_FromLong(static_cast<long>(static_cast<Underlying>(source)));
    }
    return quv_package::python::enum_class<Enum>(static_cast<Underlying>(source)).release();
  }
};

// Byte arrays are `bytes` in Python; anything with the buffer protocol (bytes, bytearray,
// memoryview, a NumPy array) is accepted and copied.
template <>
struct type_caster<std::vector<std::uint8_t>> {
  PYBIND11_TYPE_CASTER(std::vector<std::uint8_t>, const_name("bytes"));

  bool load(handle source, bool) {
    if (!PyObject_CheckBuffer(source.ptr())) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
    value.assign(bytes, bytes + view.len);
    PyBuffer_Release(&view);
    return true;
  }

  static handle cast(const std::vector<std::uint8_t>& source, return_value_policy, handle) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(source.data()),
                                     static_cast<Py_ssize_t>(source.size()));
  }
};

}  // namespace pybind11::detail
