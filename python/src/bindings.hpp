// The parts of the module, each registering its classes and functions on the module object.
#pragma once

#include <pybind11/pybind11.h>

#include "enum_classes.hpp"

namespace quv_package::python {

// In this order: later parts add methods to the classes of earlier ones.
void bind_errors(py::module_& module);
void bind_enums(py::module_& module);
void bind_records(py::module_& module);
void bind_operations(py::module_& module);
void bind_package_view(py::module_& module);
void bind_report_reader(py::module_& module);
void bind_profile_frames(py::module_& module);
void bind_profile_tables(py::module_& module);
void bind_cycle_histogram(py::module_& module);
void bind_html(py::module_& module);
void bind_trailer(py::module_& module);

// The class registered for `T`, to add methods to it from another part.
template <class T>
py::class_<T> class_of() {
  return py::reinterpret_borrow<py::class_<T>>(py::type::of<T>());
}

}  // namespace quv_package::python
