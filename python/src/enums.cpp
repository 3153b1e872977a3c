#include <string>

#include "bindings.hpp"
#include "quv_package/profile_records.hpp"

namespace quv_package::python {
namespace {

// An `enum.IntEnum` with the enumerants of the field list, so values compare and convert like
// the 16-bit numbers they are stored as.
template <DescribedEnum Enum>
void bind_enum(py::module_& module) {
  py::list members;
  for (const auto& enumerant : Describe<Enum>::enumerants) {
    members.append(py::make_tuple(std::string(enumerant.name),
                                  static_cast<std::underlying_type_t<Enum>>(enumerant.value)));
  }
  const std::string name(Describe<Enum>::name);
  py::object type =
      py::module_::import("enum").attr("IntEnum")(name, members, py::arg("module") = "quv_package");
  module.attr(name.c_str()) = type;
  enum_class<Enum> = type.release();
}

}  // namespace

void bind_enums(py::module_& module) {
  bind_enum<StepKind>(module);
  bind_enum<ExchangeActivityKind>(module);
}

}  // namespace quv_package::python
