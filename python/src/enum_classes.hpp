// The Python enumerations of the library's enumerations (see enums.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include "quv_package/fields.hpp"

namespace quv_package::python {

namespace py = pybind11;

// The Python class of each enumeration, created when the module loads.
template <DescribedEnum Enum>
inline py::handle enum_class;

}  // namespace quv_package::python
