// The records as Python classes, bound generically from their field lists.
//
// Attributes follow value semantics where a reference could dangle: a list attribute is a copy
// (change it by assigning a new list), byte arrays are `bytes`. A record held directly by
// another (`Application.host_exchange`) is returned by reference, so
// `app.host_exchange.startup_mark = 1` changes the package; that member is assigned in place and
// never freed while its owner lives.
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/records.hpp"

namespace quv_package::python {
namespace {

template <class F>
struct field_traits;
template <class Record, class Member>
struct field_traits<Field<Record, Member>> {
  using member = Member;
};

template <class Record, std::size_t I>
using member_of = typename field_traits<
    std::tuple_element_t<I, std::remove_cvref_t<decltype(Describe<Record>::fields)>>>::member;

// A keyword-only constructor with one argument per field, defaulting to the C++ default.
template <class Record, std::size_t... I>
void bind_constructor(py::class_<Record>& type, std::index_sequence<I...>) {
  constexpr auto& fields = Describe<Record>::fields;
  const Record defaults{};
  type.def(py::init([](member_of<Record, I>... values) {
             Record record{};
             ((record.*(std::get<I>(fields).member) = std::move(values)), ...);
             return record;
           }),
           py::kw_only(),
           (py::arg(std::get<I>(fields).name.data()) = defaults.*(std::get<I>(fields).member))...);
}

template <class Record, class Member>
void bind_attribute(py::class_<Record>& type, const Field<Record, Member>& field) {
  const auto member = field.member;
  auto set = [member](Record& record, Member value) { record.*member = std::move(value); };
  if constexpr (DescribedRecord<Member>) {
    type.def_property(
        field.name.data(), [member](Record& record) -> Member& { return record.*member; }, set,
        py::return_value_policy::reference_internal);
  } else {
    type.def_property(
        field.name.data(), [member](const Record& record) { return record.*member; }, set);
  }
}

template <DescribedRecord Record>
void bind_record(py::module_& module) {
  py::class_<Record> type(module, Describe<Record>::name.data());
  constexpr auto& fields = Describe<Record>::fields;
  bind_constructor(
      type, std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>>{});
  std::apply([&](const auto&... field) { (bind_attribute(type, field), ...); }, fields);
  type.def(
      "__eq__", [](const Record& a, const Record& b) { return a == b; }, py::is_operator());
  type.def("__repr__", [](const Record& record) { return debug_string(record); });
  type.def("__copy__", [](const Record& record) { return record; });
  type.def(
      "__deepcopy__", [](const Record& record, const py::object&) { return record; },
      py::arg("memo"));
}

}  // namespace

void bind_records(py::module_& module) {
  // Contained records first: a constructor's defaults are converted when it is bound.
  bind_record<ProfileMetadata>(module);
  bind_record<ProfileExchangeActivity>(module);
  bind_record<ProfileStep>(module);
  bind_record<CycleSample>(module);
  bind_record<TileProfile>(module);
  bind_record<ProfileReport>(module);
  bind_record<Segment>(module);
  bind_record<TileImage>(module);
  bind_record<RegionSlice>(module);
  bind_record<Binding>(module);
  bind_record<HostPage>(module);
  bind_record<HostSlice>(module);
  bind_record<HostCall>(module);
  bind_record<HostExchange>(module);
  bind_record<EntryPoint>(module);
  bind_record<DeviceConfigWrite>(module);
  bind_record<TileProfilePlan>(module);
  bind_record<DebugSymbol>(module);
  bind_record<DebugRegion>(module);
  bind_record<Application>(module);
}

}  // namespace quv_package::python
