/*
 * Exposes FoundOutput to Python as OutputBinding, a final class that Python code cannot construct.
 * found_output builds one from the package's outputs and the OutputBinding the library found:
 * binding is a live view of the element at that index, while index, binding_base and length are
 * numbers copied when it was found.
 */
#include "found_output.hpp"

#include <string>

#include <fmt/format.h>

#include "construction.hpp"
#include "errors.hpp"
#include "record_repr.hpp"

namespace quv_package::python {

FoundOutput found_output(const TreePlace<std::vector<Binding>>& outputs,
                         const OutputBinding& found) {
  // A view of the element at found.index.
  const auto binding = outputs.element(found.index);
  return FoundOutput{.binding = {binding},
                     .index = found.index,
                     .binding_base = found.binding_base,
                     .length = unwrap(binding.get().byte_len())};
}

void bind_output_binding(py::module_& module) {
  py::class_<FoundOutput> type(
      module, "OutputBinding",
      "Where one output lies in a runtime output buffer: its image is the `length` bytes from "
      "byte `binding_base`. The numbers are those of the call that found it; `binding` is a live "
      "view of the package's binding.",
      py::is_final());
  forbid_construction(type,
                      "OutputBinding objects come from Application.output_binding and "
                      "PackageView.output_binding");
  type.def_property_readonly(
      "binding", [](const FoundOutput& found) { return found.binding; },
      "The output's Binding, a view of it in the package's outputs.");
  type.def_readonly("index", &FoundOutput::index,
                    "Position of the binding in the package's outputs.");
  type.def_readonly("binding_base", &FoundOutput::binding_base,
                    "Byte position at which the output's image begins in the buffer.");
  type.def_readonly("length", &FoundOutput::length,
                    "Bytes of the output's image: the binding's largest slice end.");
  type.def("__repr__", [](const FoundOutput& found) {
    // The binding appears in short form so the line stays readable.
    return fmt::format("OutputBinding(binding={}, index={}, binding_base={}, length={})",
                       short_repr(found.binding.place.get()), found.index, found.binding_base,
                       found.length);
  });
}

}  // namespace quv_package::python
