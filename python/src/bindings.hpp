// The parts of the module, each registering its classes and functions on the module object.
#pragma once

#include <pybind11/pybind11.h>

#include "casters.hpp"

namespace quv_package::python {

// In this order: later parts add methods to the classes of earlier ones.
void bind_errors(py::module_& module);
void bind_enums(py::module_& module);
void bind_records(py::module_& module);
void bind_operations(py::module_& module);
void bind_profile_analysis(py::module_& module);

// The class registered for `Record`, to add methods to it from another part.
template <class Record>
py::class_<Record> class_of() {
  return py::reinterpret_borrow<py::class_<Record>>(py::type::of<Record>());
}

}  // namespace quv_package::python
