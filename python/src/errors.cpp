/*
 * Raises the library's PackageError as Python exceptions. bind_errors must run first: it creates
 * the ErrorKind IntEnum and the PackageError exception class, and stores handles to them and to an
 * empty cache that every raise function uses. Each raise function decodes its message into a
 * Python str, builds the exception object, sets kind, message, path, debug and the payload
 * attributes, then makes it the current Python error and throws error_already_set. A class that is
 * both PackageError and a built-in exception is created the first time it is needed and cached per
 * built-in.
 */
#include "errors.hpp"

#include <string_view>

#include <fmt/format.h>

#include "quv_package/describe.hpp"

namespace quv_package::python {
namespace {

// Owned by the module for the life of the process, like every type a module creates.
py::handle error_class;
py::handle error_kind_class;
// Built-in exception class -> the class deriving from it and from PackageError, made on first use.
py::handle combined_classes;

// Messages may quote bytes from a damaged input; those that are not UTF-8 are shown escaped
// rather than making the error itself fail.
py::str readable(std::string_view text) {
  // With "backslashreplace", a byte that is not valid UTF-8 becomes an escape such as \xff instead
  // of a decode failure; a null result still means a Python error is set, which the next line
  // throws.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Payload attributes: each kind sets its own and the others read None.
void set_payload(py::object& exception, const PackageError& error) {
  // Every payload attribute is reset to None first, so code can read any of them on an error of
  // any kind without an AttributeError.
  for (const char* name :
       {"description", "capnp_kind", "errno", "valid_up_to", "error_len", "value"}) {
    exception.attr(name) = py::none();
  }
  if (const auto* capnp = error.capnp_error()) {
    exception.attr("description") = readable(capnp->description);
    // capnp_kind is set only when the kind has a described name; otherwise it stays None.
    if (const auto kind = enumerant_name(capnp->kind)) exception.attr("capnp_kind") = *kind;
  } else if (const auto* io = error.io_error()) {
    exception.attr("errno") = io->value();
  } else if (const auto* utf8 = error.utf8_error()) {
    exception.attr("valid_up_to") = utf8->valid_up_to;
    // error_len stays None when the UTF-8 error carries no length.
    if (utf8->error_len) exception.attr("error_len") = *utf8->error_len;
  } else if (const auto* schema_enum = error.schema_enum_error()) {
    exception.attr("value") = schema_enum->value;
  }
}

void set_attributes(py::object& exception, const PackageError& error, const py::str& message) {
  // ErrorKind's values are these same int casts, made in bind_errors, so calling it with the int
  // returns the matching member.
  exception.attr("kind") = error_kind_class(static_cast<int>(error.kind()));
  exception.attr("message") = message;
  exception.attr("path") = readable(error.path());
  exception.attr("debug") = readable(error.debug_string());
  set_payload(exception, error);
}

[[noreturn]] void raise_object(const py::object& exception) {
  // Setting the object itself, under its own type, keeps the attributes set on it; throwing
  // error_already_set makes pybind11 return the set error to Python.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// "PackageFileNotFoundError": the built-in exception class `builtin` and PackageError.
py::object combined_class(py::handle builtin) {
  // dict.get returns None on a miss, so a class is built only once per built-in.
  py::object known = combined_classes.attr("get")(builtin);
  if (!known.is_none()) return known;
  py::dict attributes;
  attributes["__module__"] = "quv_package";
  attributes["__doc__"] =
      fmt::format("An error of the module that is both a {} and a PackageError.",
                  py::str(builtin.attr("__name__")).cast<std::string>());
  const std::string name = "Package" + builtin.attr("__name__").cast<std::string>();
  // Calls PackageError's metaclass with bases (PackageError, builtin): FileNotFoundError gives
  // PackageFileNotFoundError, which an except clause for either class catches.
  py::object made =
      py::type::of(error_class)(name, py::make_tuple(error_class, builtin), attributes);
  combined_classes[builtin] = made;
  return made;
}

}  // namespace

void raise_package_error(const PackageError& error) {
  raise_package_error(error, error.message());
}

void raise_package_error(const PackageError& error, std::string_view text) {
  const py::str message = readable(text);
  py::object exception = error_class(message);
  set_attributes(exception, error, message);
  raise_object(exception);
}

void raise_package_error_as(const PackageError& error, py::handle builtin, std::string_view text) {
  const py::str message = readable(text);
  py::object exception = combined_class(builtin)(message);
  set_attributes(exception, error, message);
  raise_object(exception);
}

void raise_file_error(const PackageError& error, py::handle file) {
  const auto* io = error.io_error();
  // raise_package_error never returns, so only Io errors reach the code below.
  if (io == nullptr) raise_package_error(error);
  const py::str message = readable(error.message());
  // OSError(errno, text) is an object of the subclass Python picks for that errno.
  const py::handle subclass = py::type::handle_of(py::handle(PyExc_OSError)(io->value(), ""));
  // The three-argument OSError form sets errno, strerror (the message) and filename (the user's
  // object).
  py::object exception = combined_class(subclass)(io->value(), message, file);
  set_attributes(exception, error, message);
  raise_object(exception);
}

void bind_errors(py::module_& module) {
  py::list kinds;
  for (const auto& kind : Describe<PackageError::Kind>::enumerants) {
    kinds.append(py::make_tuple(kind.name, static_cast<int>(kind.value)));
  }
  const py::object int_enum = py::module_::import("enum").attr("IntEnum");
  py::object kind_class = int_enum("ErrorKind", kinds, py::arg("module") = "quv_package");
  kind_class.doc() = "The kind of a PackageError.";
  module.attr("ErrorKind") = kind_class;
  error_kind_class = kind_class.release();

  // PyErr_NewExceptionWithDoc returns a new reference, so it is stolen; null means a Python error
  // is set.
  py::object exception_class = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "quv_package.PackageError",
      "The one error of the library. `kind` is an ErrorKind, `message` the text for users (for "
      "kind Invalid the library's exact message), `path` the field a reader could not read "
      "(empty when none). Payloads: `description` and `capnp_kind` "
      "(Capnp), `errno` (Io), `valid_up_to` and `error_len` (Utf8), `value` (SchemaEnum); "
      "`debug` is the C++ debug rendering.",
      PyExc_Exception, nullptr));
  if (!exception_class) throw py::error_already_set();
  exception_class.attr("Kind") = module.attr("ErrorKind");
  module.attr("PackageError") = exception_class;
  error_class = exception_class.release();
  // The cache must exist before combined_class first runs.
  combined_classes = py::dict().release();
}

}  // namespace quv_package::python
