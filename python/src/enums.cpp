// StepKind and ExchangeActivityKind as Python enumerations whose members are their names.
//
// Frames show kinds as their names (an ordered categorical), and pandas finds a value among the
// categories by hashing it, or turns a list of ints into an int array before looking: an
// enumeration of ints would select nothing there. So the members are strings equal to their names
// (`StepKind.Compute == "Compute"`), and `int(StepKind.Compute)` gives the stored number:
// `frame[frame.kind == StepKind.Compute]`, `frame.kind.isin([StepKind.Compute])` and
// `frame[frame.kind == "Compute"]` all select the Compute rows. `StepKind(1)` finds a member by its
// number.
#include <string>

#include <pybind11/eval.h>

#include "bindings.hpp"
#include "quv_package/profile_records.hpp"

namespace quv_package::python {
namespace {

constexpr const char* named_enumeration_source = R"(
import enum

class NamedEnum(enum.StrEnum):
    """An enumeration whose members are their names and convert to their numbers."""

    def __new__(cls, name, number):
        member = str.__new__(cls, name)
        member._value_ = name
        member.number = number
        return member

    def __int__(self):
        return self.number

    def __index__(self):
        return self.number

    def __repr__(self):
        return f"<{type(self).__name__}.{self.name}: {self.number}>"

    @classmethod
    def _missing_(cls, value):
        if isinstance(value, int) and not isinstance(value, bool):
            for member in cls:
                if member.number == value:
                    return member
        return None
)";

template <DescribedEnum Enum>
void bind_enum(py::module_& module, const py::object& base, const char* doc) {
  py::list members;
  for (const auto& enumerant : Describe<Enum>::enumerants) {
    const std::string name(enumerant.name);
    members.append(py::make_tuple(
        name, py::make_tuple(name, static_cast<std::underlying_type_t<Enum>>(enumerant.value))));
  }
  const std::string name(Describe<Enum>::name);
  py::object type = base(name, members, py::arg("module") = "quv_package");
  type.doc() = doc;
  module.attr(name.c_str()) = type;
  enum_class<Enum> = type.release();
}

}  // namespace

void bind_enums(py::module_& module) {
  py::dict scope;
  py::exec(named_enumeration_source, scope);
  const py::object base = scope["NamedEnum"];
  base.attr("__module__") = "quv_package";
  bind_enum<StepKind>(module, base,
                      "What a profiled step does. Members are their names (StepKind.Compute == "
                      "\"Compute\"); int(StepKind.Compute) == 1 and StepKind(1) is "
                      "StepKind.Compute.");
  bind_enum<ExchangeActivityKind>(module, base,
                                  "What an exchange activity does. Members are their names; int() "
                                  "gives their numbers.");
}

}  // namespace quv_package::python
