// Objects of the module's classes always have their C++ part.
//
// pybind11 lets `Type.__new__(Type)` (and `object.__new__(Type)`) make an object whose C++ part was
// never built, on which any method reads uninitialised memory. Here each class builds its object
// in `__new__` itself, from the same arguments as the constructor, and its type slot forwards to
// that `__new__`: Python then refuses `object.__new__(Type)` as unsafe, and every way to make an
// object builds it whole. Classes made only by the module's own functions refuse `__new__`. The
// base class's own `__new__` refuses these classes too, even after a user replaces their `__new__`.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace quv_package::python {

namespace py = pybind11;

// After `type.def_static("__new__", ...)`: makes that `__new__` the only way to build an object of
// `type`, and `__init__` accept and ignore the arguments `__new__` took.
void construct_in_new(py::handle type);

// `Type(...)` and `Type.__new__(Type)` raise TypeError with `message`.
void forbid_construction(py::handle type, const std::string& message);

}  // namespace quv_package::python
