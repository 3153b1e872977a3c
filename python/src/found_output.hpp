// `OutputBinding` in Python: where one output lies in a runtime output buffer, as
// Application.output_binding and PackageView.output_binding find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quv_package/records.hpp"
#include "record_tree.hpp"

namespace quv_package::python {

struct FoundOutput {
  RecordView<Binding> binding;  // a live view of the binding in the package's outputs
  std::size_t index = 0;        // its position there, when it was found
  std::uint64_t binding_base = 0;
  std::uint64_t length = 0;  // the binding's byte_len, when it was found
};

// The output `found` names in the outputs at `outputs`. Raises PackageError when its length
// overflows ("binding {name} file range overflows"). Call with the GIL held.
[[nodiscard]] FoundOutput found_output(const TreePlace<std::vector<Binding>>& outputs,
                                       const OutputBinding& found);

void bind_output_binding(py::module_& module);

}  // namespace quv_package::python
