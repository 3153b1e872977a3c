// The profile reports' records as Python classes, and their lists: the first half of
// bind_records (records.cpp binds the applications' records), in the same three steps.
#pragma once

#include <pybind11/pybind11.h>

#include "enum_classes.hpp"

namespace quv_package::python {

// The classes; then their lists; then, once every list class exists, the signatures.
void bind_profile_records(py::module_& module);
void bind_profile_record_lists(py::module_& module);
void sign_profile_records();

}  // namespace quv_package::python
