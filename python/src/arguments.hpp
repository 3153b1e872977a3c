// Arguments of calls from Python, matched and converted by the module itself.
//
// Methods take `*args, **kwargs` and match them here, so a wrong argument raises at once with a
// message that names the function and the argument and never renders the object called (whose
// rendering may be large): "Application.tile_image() argument 'physical_tile' must be from 0 to
// 4294967295, got -1". Types raise TypeError, integers out of range OverflowError, values outside a
// set of choices ValueError.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

namespace quv_package::python {

namespace py = pybind11;

// The name of `object`'s type, for messages.
[[nodiscard]] std::string type_name(py::handle object);

// A function's name as Python shows it ("Application.tile_image") and its parameters; the first
// `required` must be given, the others default to absent.
struct Signature {
  std::string function;
  std::vector<std::string_view> parameters{};
  std::size_t required = 0;
  // The defaults of the optional parameters as Python literals, "None" where none is given.
  std::vector<std::string_view> defaults{};

  // `text` headed by the signature in the form Python's inspect module reads from a built-in's
  // docstring ("tile_image(self, physical_tile)\n--\n\n"), so that help() and stubtest see
  // the parameters.
  [[nodiscard]] std::string doc(std::string_view text, bool method) const;
};

class Arguments {
 public:
  // Matches positional and keyword arguments to the parameters. Raises TypeError for too many
  // positional arguments, an unknown or repeated keyword, or a missing required argument.
  Arguments(const Signature& signature, const py::args& args, const py::kwargs& kwargs);

  // The argument of parameter `index`; an empty handle when it was not given.
  [[nodiscard]] py::handle operator[](std::size_t index) const { return values_.at(index); }
  [[nodiscard]] bool given(std::size_t index) const { return values_.at(index).ptr() != nullptr; }
  // "Application.tile_image() argument 'physical_tile'", for conversion messages.
  [[nodiscard]] std::string what(std::size_t index) const;

 private:
  const Signature& signature_;
  std::vector<py::handle> values_;
};

// Binds `body(self, arguments)` as method `name` of `type`, matching its arguments by `signature`.
template <class Class, class Body>
void def_method(Class& type, const char* name, Signature signature, Body body, const char* doc) {
  using Self = typename Class::type;
  const std::string text = signature.doc(doc, true);
  type.def(
      name,
      [signature = std::move(signature), body](const Self& self, const py::args& args,
                                               const py::kwargs& kwargs) {
        return body(self, Arguments(signature, args, kwargs));
      },
      text.c_str());
}

// The same for a static method: `body(arguments)`.
template <class Class, class Body>
void def_static_method(Class& type, const char* name, Signature signature, Body body,
                       const char* doc) {
  const std::string text = signature.doc(doc, false);
  type.def_static(
      name,
      [signature = std::move(signature), body](const py::args& args, const py::kwargs& kwargs) {
        return body(Arguments(signature, args, kwargs));
      },
      text.c_str());
}

// The same for a function of the module: `body(arguments)`.
template <class Body>
void def_function(py::module_& module, const char* name, Signature signature, Body body,
                  const char* doc) {
  const std::string text = signature.doc(doc, false);
  module.def(
      name,
      [signature = std::move(signature), body](const py::args& args, const py::kwargs& kwargs) {
        return body(Arguments(signature, args, kwargs));
      },
      text.c_str());
}

namespace detail {
// The value of an int-like object (anything with __index__) if it lies in [minimum, maximum].
// TypeError or OverflowError naming `what` otherwise.
[[nodiscard]] long long signed_in_range(py::handle object, const std::string& what,
                                        long long minimum, long long maximum);
[[nodiscard]] unsigned long long unsigned_in_range(py::handle object, const std::string& what,
                                                   unsigned long long maximum);
}  // namespace detail

template <std::integral Integer>
[[nodiscard]] Integer integer_from(py::handle object, const std::string& what) {
  if constexpr (std::is_signed_v<Integer>) {
    return static_cast<Integer>(detail::signed_in_range(
        object, what, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max()));
  } else {
    return static_cast<Integer>(
        detail::unsigned_in_range(object, what, std::numeric_limits<Integer>::max()));
  }
}

// An optional integer: None or absent gives nothing.
template <std::integral Integer>
[[nodiscard]] std::optional<Integer> optional_integer_from(py::handle object,
                                                           const std::string& what) {
  if (object.ptr() == nullptr || object.is_none()) return std::nullopt;
  return integer_from<Integer>(object, what);
}

[[nodiscard]] bool bool_from(py::handle object, const std::string& what);
// A str (encoded as UTF-8, lone surrogates from undecodable bytes restored) or bytes (taken as
// they are, so a test can store text that is not UTF-8).
[[nodiscard]] std::string text_from(py::handle object, const std::string& what);
// One of `choices`, given as a str; ValueError listing them otherwise.
[[nodiscard]] std::string choice_from(py::handle object, const std::string& what,
                                      std::span<const std::string_view> choices);

// A path given as str, bytes or os.PathLike.
[[nodiscard]] std::filesystem::path path_from(py::handle object, const std::string& what);

// A text from a record as str: UTF-8, with bytes that do not decode kept as lone surrogates, so
// that `text_from` gives them back unchanged.
[[nodiscard]] py::str text_to_python(std::string_view text);

}  // namespace quv_package::python
