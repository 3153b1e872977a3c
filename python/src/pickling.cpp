/*
 * Builds `__reduce__` results that rebuild an object either as a keyword call through
 * functools.partial or as a plain list. It can also install a `__reduce_ex__` that raises
 * TypeError on a class. refuse_other_pickling gives that refusal to every bound class in the
 * module's dict that defines no reduce of its own, so it reaches only the classes already added
 * when it runs.
 */
#include "pickling.hpp"

#include <fmt/format.h>

namespace quv_package::python {

py::tuple reduce_to_call(py::handle type, const py::dict& fields) {
  // functools.partial pickles its function by name and its keywords as state, at every protocol.
  const py::object partial = py::module_::import("functools").attr("partial");
  return py::make_tuple(partial(type, **fields), py::tuple());
}

py::tuple reduce_to_list(py::handle sequence) {
  // PySequence_List returns a new reference, or null with the Python error set; the error is
  // rethrown, and the reference is stolen into the list so it is released once.
  PyObject* elements = PySequence_List(sequence.ptr());
  if (elements == nullptr) throw py::error_already_set();
  return py::make_tuple(py::type::of(py::list()),
                        py::make_tuple(py::reinterpret_steal<py::list>(elements)));
}

void refuse_pickling(py::handle type, const std::string& message) {
  const auto refuse = [message](py::handle, py::handle) -> py::object {
    throw py::type_error(message);
  };
  type.attr("__reduce_ex__") =
      py::cpp_function(refuse, py::is_method(type), py::name("__reduce_ex__"), py::arg("protocol"));
}

void refuse_other_pickling(py::module_& module) {
  const py::handle base(reinterpret_cast<PyObject*>(py::detail::get_internals().instance_base));
  for (const auto item : module.attr("__dict__").cast<py::dict>()) {
    const py::handle type = item.second;
    // Only pybind11-bound classes, which derive from pybind11's instance base, are considered;
    // functions, constants and plain Python classes are skipped.
    if (!PyType_Check(type.ptr()) || !PyObject_IsSubclass(type.ptr(), base.ptr())) continue;
    const auto own =
        py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict);
    // Looks in the type's own dict, so a bound class that defines a reduce keeps it.
    if (own.contains("__reduce__") || own.contains("__reduce_ex__")) continue;
    const std::string name = py::str(type.attr("__name__"));
    refuse_pickling(type, fmt::format("{} objects cannot be pickled", name));
  }
}

}  // namespace quv_package::python
