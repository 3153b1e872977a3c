#include "construction.hpp"

#include <unordered_set>

namespace quv_package::python {
namespace {

// The classes whose objects are built in `__new__`; only ever grows, with the GIL held.
std::unordered_set<const PyTypeObject*> built_in_new;
newfunc pybind11_base_new = nullptr;

// pybind11's base class makes an object without any C++ part when it is called itself
// (`type(x).__mro__[1](x)`, which ends the process) or through `pybind11_object.__new__(Type)`
// (which bypasses Type's own `__new__`, even once the user has replaced it). Both are refused for
// the base and for this module's classes; other modules' classes are made as before.
PyObject* guarded_base_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (type == base || built_in_new.contains(type)) {
    PyErr_Format(PyExc_TypeError, "%s objects cannot be made by the base class's __new__",
                 type->tp_name);
    return nullptr;
  }
  return pybind11_base_new(type, args, kwargs);
}

void guard_base_new() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (base->tp_new == guarded_base_new) return;
  pybind11_base_new = base->tp_new;
  base->tp_new = guarded_base_new;
  PyType_Modified(base);
}

// The type slot behind `Type(...)`: calls the `__new__` in the type's own dictionary, so that the
// slot is not the generic one and Python's `object.__new__(Type)` refuses to bypass it.
PyObject* forwarding_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* method = PyDict_GetItemString(type->tp_dict, "__new__");
  if (method == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s objects cannot be made", type->tp_name);
    return nullptr;
  }
  PyObject* function = PyObject_GetAttrString(method, "__func__");
  if (function == nullptr) return nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  PyObject* arguments = PyTuple_New(count + 1);
  if (arguments == nullptr) {
    Py_DECREF(function);
    return nullptr;
  }
  Py_INCREF(type);
  PyTuple_SET_ITEM(arguments, 0, reinterpret_cast<PyObject*>(type));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* argument = PyTuple_GET_ITEM(args, i);
    Py_INCREF(argument);
    PyTuple_SET_ITEM(arguments, i + 1, argument);
  }
  PyObject* made = PyObject_Call(function, arguments, kwargs);
  Py_DECREF(arguments);
  Py_DECREF(function);
  return made;
}

}  // namespace

void construct_in_new(py::handle type) {
  // Not named "__init__" for pybind11, which would treat it as a constructor.
  type.attr("__init__") =
      py::cpp_function([](py::handle, const py::args&, const py::kwargs&) {}, py::is_method(type));
  auto* slots = reinterpret_cast<PyTypeObject*>(type.ptr());
  slots->tp_new = forwarding_new;
  PyType_Modified(slots);
  built_in_new.insert(slots);
  guard_base_new();
}

void forbid_construction(py::handle type, const std::string& message) {
  auto refuse = [message](const py::args&, const py::kwargs&) -> py::object {
    throw py::type_error(message);
  };
  type.attr("__new__") = py::staticmethod(py::cpp_function(refuse, py::name("__new__")));
  construct_in_new(type);
}

}  // namespace quv_package::python
