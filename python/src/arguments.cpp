/*
 * Implements the argument matching and conversions declared in arguments.hpp. Arguments fills one
 * slot per parameter: positionals first, then keywords, then a check of the required ones.
 * Signature::doc builds the text-signature header that Python reads from a docstring. The
 * converters turn a given handle into a C++ value, raising TypeError, OverflowError or ValueError
 * with a message headed by a `what` text such as Arguments::what gives. Integer conversions go
 * through index_of before their range check.
 */
#include "arguments.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quv_package::python {

std::string type_name(py::handle object) {
  return Py_TYPE(object.ptr())->tp_name;
}

// values_ starts with one empty handle per parameter; an empty handle means "not given", which is
// how the keyword loop finds duplicates and the last loop finds missing arguments.
Arguments::Arguments(const Signature& signature, const py::args& args, const py::kwargs& kwargs)
    : signature_(signature), values_(signature.parameters.size()) {
  const auto& parameters = signature.parameters;
  const auto& function = signature.function;
  if (args.size() > parameters.size()) {
    throw py::type_error(fmt::format("{}() takes at most {} argument{} ({} given)", function,
                                     parameters.size(), parameters.size() == 1 ? "" : "s",
                                     args.size()));
  }
  // Positionals take the first slots in order, so a keyword that names one of them later finds a
  // non-null slot and raises "multiple values".
  for (std::size_t i = 0; i < args.size(); ++i) values_[i] = args[i];
  for (const auto& [key, value] : kwargs) {
    const std::string name = py::str(key);
    const auto found = std::ranges::find(parameters, name);
    if (found == parameters.end()) {
      throw py::type_error(
          fmt::format("{}() got an unexpected keyword argument '{}'", function, name));
    }
    auto& slot = values_[static_cast<std::size_t>(found - parameters.begin())];
    if (slot.ptr() != nullptr) {
      throw py::type_error(
          fmt::format("{}() got multiple values for argument '{}'", function, name));
    }
    slot = value;
  }
  // Only the first `required` slots are checked; later ones may stay empty and read as absent.
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (values_[i].ptr() == nullptr) {
      throw py::type_error(
          fmt::format("{}() missing required argument '{}'", function, parameters[i]));
    }
  }
}

std::string Signature::doc(std::string_view text, bool method) const {
  // Keeps the text after the last dot, so "Application.tile_image" gives "tile_image(".
  const auto dot = function.rfind('.');
  std::string out = function.substr(dot == std::string::npos ? 0 : dot + 1) + "(";
  std::vector<std::string> listed;
  if (method) listed.emplace_back("self");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i < required) {
      listed.emplace_back(parameters[i]);
    } else {
      // Counts from the first optional parameter: with parameters (a, b, c), required 1 and
      // defaults {"0"}, the list reads "a, b=0, c=None".
      const std::size_t optional = i - required;
      listed.push_back(fmt::format("{}={}", parameters[i],
                                   optional < defaults.size() ? defaults[optional] : "None"));
    }
  }
  return fmt::format("{}{})\n--\n\n{}", out, fmt::join(listed, ", "), text);
}

std::string Arguments::what(std::size_t index) const {
  return fmt::format("{}() argument '{}'", signature_.function, signature_.parameters.at(index));
}

namespace detail {
namespace {

// The int that `object` stands for: anything with __index__ (numpy integers included), or a float
// that holds a whole number (`clock_hz=1.33e9`).
py::int_ index_of(py::handle object, const std::string& what) {
  // A float has no __index__, so it is tested first: 1.33e9 passes and becomes an exact int, while
  // 1.5, inf and nan raise TypeError.
  if (PyFloat_Check(object.ptr())) {
    const double value = PyFloat_AS_DOUBLE(object.ptr());
    if (!std::isfinite(value) || value != std::trunc(value)) {
      throw py::type_error(
          fmt::format("{} must be int or a float that holds a whole number, got {}", what,
                      py::repr(object).cast<std::string>()));
    }
    return py::reinterpret_steal<py::int_>(PyNumber_Long(object.ptr()));
  }
  // PyNumber_Index returns a new reference, which reinterpret_steal takes over; on failure its
  // pending error is cleared so the thrown TypeError is the one Python sees.
  PyObject* number = PyNumber_Index(object.ptr());
  if (number == nullptr) {
    PyErr_Clear();
    throw py::type_error(fmt::format("{} must be int, not {}", what, type_name(object)));
  }
  return py::reinterpret_steal<py::int_>(number);
}

[[noreturn]] void raise_overflow(const std::string& what, const std::string& range,
                                 const py::int_& number) {
  // Sets the Python error itself and throws error_already_set, so the exception raised is
  // OverflowError, the type promised for integers out of range.
  PyErr_SetString(PyExc_OverflowError, fmt::format("{} must be from {}, got {}", what, range,
                                                   py::repr(number).cast<std::string>())
                                           .c_str());
  throw py::error_already_set();
}

}  // namespace

long long signed_in_range(py::handle object, const std::string& what, long long minimum,
                          long long maximum) {
  const py::int_ number = index_of(object, what);
  int overflow = 0;
  // Values beyond long long set `overflow` instead of raising, so they get the same message as
  // values outside [minimum, maximum].
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || value < minimum || value > maximum) {
    raise_overflow(what, fmt::format("{} to {}", minimum, maximum), number);
  }
  return value;
}

unsigned long long unsigned_in_range(py::handle object, const std::string& what,
                                     unsigned long long maximum) {
  const py::int_ number = index_of(object, what);
  // Negative numbers are caught by comparison first, because PyLong_AsUnsignedLongLong raises for
  // them; a value too large returns all ones with an error set, which PyErr_Occurred tells apart
  // from a real maximum.
  const bool negative = PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT) == 1;
  const unsigned long long value = negative ? 0 : PyLong_AsUnsignedLongLong(number.ptr());
  const bool too_large =
      !negative && value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr;
  if (too_large) PyErr_Clear();
  if (negative || too_large || value > maximum) {
    raise_overflow(what, fmt::format("0 to {}", maximum), number);
  }
  return value;
}

}  // namespace detail

bool bool_from(py::handle object, const std::string& what) {
  // True and False, and NumPy's bool; numbers are refused rather than read as truth values.
  if (PyBool_Check(object.ptr()) ||
      std::string_view(Py_TYPE(object.ptr())->tp_name) == "numpy.bool_") {
    return PyObject_IsTrue(object.ptr()) == 1;
  }
  throw py::type_error(fmt::format("{} must be bool, not {}", what, type_name(object)));
}

std::string text_from(py::handle object, const std::string& what) {
  // Bytes are copied unchanged, even when they are not valid UTF-8.
  if (PyBytes_Check(object.ptr())) {
    return {PyBytes_AS_STRING(object.ptr()),
            static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr()))};
  }
  if (!PyUnicode_Check(object.ptr())) {
    throw py::type_error(fmt::format("{} must be str, not {}", what, type_name(object)));
  }
  // surrogateescape turns lone surrogates back into the bytes they stand for, undoing
  // text_to_python.
  PyObject* encoded = PyUnicode_AsEncodedString(object.ptr(), "utf-8", "surrogateescape");
  if (encoded == nullptr) {
    PyErr_Clear();
    throw py::value_error(fmt::format("{} cannot be encoded as UTF-8", what));
  }
  const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string(bytes);
}

std::string choice_from(py::handle object, const std::string& what,
                        std::span<const std::string_view> choices) {
  if (!PyUnicode_Check(object.ptr())) {
    throw py::type_error(fmt::format("{} must be str, not {}", what, type_name(object)));
  }
  const std::string value = py::str(object);
  // The match is exact and case-sensitive.
  if (std::ranges::find(choices, value) == choices.end()) {
    throw py::value_error(
        fmt::format("{} must be one of '{}', got '{}'", what, fmt::join(choices, "', '"), value));
  }
  return value;
}

std::filesystem::path path_from(py::handle object, const std::string& what) {
  // PyOS_FSPath returns a str or bytes for str, bytes and os.PathLike, and raises for anything
  // else.
  PyObject* path = PyOS_FSPath(object.ptr());
  if (path == nullptr) {
    PyErr_Clear();
    throw py::type_error(fmt::format("{} must be a path (str, bytes or os.PathLike), not {}", what,
                                     type_name(object)));
  }
  auto native = py::reinterpret_steal<py::object>(path);
  if (PyUnicode_Check(native.ptr())) {
    // A str path is encoded with the filesystem encoding, so the path is always built from bytes.
    PyObject* encoded = PyUnicode_EncodeFSDefault(native.ptr());
    if (encoded == nullptr) throw py::error_already_set();
    native = py::reinterpret_steal<py::object>(encoded);
  }
  return std::string(py::bytes(native));
}

py::str text_to_python(std::string_view text) {
  // Bytes that are not UTF-8 become lone surrogates instead of failing, so text_from gives the
  // same bytes back.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace quv_package::python
