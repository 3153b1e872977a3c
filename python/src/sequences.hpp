// What the module's read-only sequences share: indexing by an int (negative from the end) or a
// slice, and registration as a collections.abc.Sequence.
#pragma once

#include <cstddef>
#include <string>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "arguments.hpp"

namespace quv_package::python {

namespace py = pybind11;

// Element `key` of a sequence of `size` elements, where `element(i)` makes the Python object of
// element i: one object for an int, a list for a slice. IndexError "{name} index out of range".
template <class Element>
py::object sequence_item(py::handle key, std::size_t size, const std::string& name,
                         const Element& element) {
  const auto length = static_cast<Py_ssize_t>(size);
  if (PySlice_Check(key.ptr())) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
    const Py_ssize_t count = PySlice_AdjustIndices(length, &start, &stop, step);
    py::list items;
    for (Py_ssize_t i = 0; i < count; ++i) {
      items.append(element(static_cast<std::size_t>(start + i * step)));
    }
    return items;
  }
  auto index = integer_from<long long>(key, name + " index");
  if (index < 0) index += length;
  if (index < 0 || index >= length) throw py::index_error(name + " index out of range");
  return element(static_cast<std::size_t>(index));
}

// Makes `isinstance(x, collections.abc.Sequence)` true for objects of `type`, and gives them the
// methods a Sequence has beyond len and indexing: `index` and `count`. Item assignment and
// deletion raise TypeError "'{name}' object does not support item assignment; {instead}".
inline void register_sequence(py::handle type, const std::string& instead) {
  const py::object sequence = py::module_::import("collections.abc").attr("Sequence");
  sequence.attr("register")(type);
  for (const char* name : {"index", "count"}) type.attr(name) = sequence.attr(name);
  const std::string message =
      fmt::format("'{}' object does not support item assignment; {}",
                  py::str(type.attr("__name__")).cast<std::string>(), instead);
  for (const char* name : {"__setitem__", "__delitem__"}) {
    type.attr(name) = py::cpp_function(
        [message](py::handle, const py::args&) -> py::object { throw py::type_error(message); },
        py::is_method(type), py::name(name));
  }
}

}  // namespace quv_package::python
