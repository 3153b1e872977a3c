#include "construction.hpp"

namespace quv_package::python {
namespace {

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
}

void forbid_construction(py::handle type, const std::string& message) {
  auto refuse = [message](const py::args&, const py::kwargs&) -> py::object {
    throw py::type_error(message);
  };
  type.attr("__new__") = py::staticmethod(py::cpp_function(refuse, py::name("__new__")));
  construct_in_new(type);
}

}  // namespace quv_package::python
