// Pickling the module's objects, which multiprocessing and Dask need.
//
// A record pickles as a call of its class with its fields as keywords, so it unpickles as a record
// of its own, equal to the one pickled, at every protocol. A list view pickles as a plain list of
// such records, and a tile or segment of a PackageView as the TileImage or Segment it equals.
// What holds a file or a live position (a PackageView, an OutputBinding) refuses with TypeError:
// left to Python's default, protocols 0 and 1 would build an object without its C++ part.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace quv_package::python {

namespace py = pybind11;

// What `__reduce__` returns for an object that is rebuilt as `type(**fields)`.
[[nodiscard]] py::tuple reduce_to_call(py::handle type, const py::dict& fields);

// What `__reduce__` returns for a sequence that is rebuilt as a list of its elements.
[[nodiscard]] py::tuple reduce_to_list(py::handle sequence);

// Pickling an object of `type` raises TypeError `message`.
void refuse_pickling(py::handle type, const std::string& message);

// Every class of `module` that defines no pickling of its own refuses it. Called last.
void refuse_other_pickling(py::module_& module);

}  // namespace quv_package::python
