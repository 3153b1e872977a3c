// The columns that name numbered groups (NumberedRows), as the tables, the comparisons and the
// fleet's histograms show them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "buffers.hpp"
#include "frames.hpp"
#include "quv_package/profile_groups.hpp"

namespace quv_package::python {

// The categorical of the names that `rows` point at with `name_of(row)`, in order of first
// appearance (as `label(name)` shows them). Labels of distinct names differ, so a name's code is
// found by its number.
template <class Row, class NameOf, class Label>
py::object names_column(const std::vector<Row>& rows, const std::vector<std::string>& names,
                        NameOf name_of, Label label) {
  constexpr std::int32_t no_code = -1;
  std::vector<std::int32_t> code_of_name(names.size(), no_code);
  std::vector<std::int32_t> codes;
  reserve_column(codes, rows.size());
  py::list categories;
  for (const auto& row : rows) {
    auto& code = code_of_name[name_of(row.group)];
    if (code == no_code) {
      code = static_cast<std::int32_t>(py::len(categories));
      categories.append(text_to_python(label(names[name_of(row.group)])));
    }
    codes.push_back(code);
  }
  return py::module_::import("pandas")
      .attr("Categorical")
      .attr("from_codes")(owning_array(std::move(codes)), categories);
}

// The columns that name the groups: the kernel or operation labelled as the tool labels them
// ("(no kernel)"), the kind, the tile, or for steps the tile, local index, kind, operation and
// kernel as recorded.
template <class Row>
void add_group_columns(py::dict& data, const NumberedRows<Row>& table, ProfileGrouping by) {
  const auto& rows = table.rows;
  const auto kernel_of = [](const NumberedGroup& group) { return group.kernel; };
  const auto operation_of = [](const NumberedGroup& group) { return group.operation; };
  const auto as_recorded = [](const std::string& name) -> const std::string& { return name; };
  const auto labelled = [by](const std::string& name) {
    return name_label(name, by == ProfileGrouping::kernel ? no_kernel_label : no_operation_label);
  };
  const auto column = [&](auto member) {
    std::vector<decltype(member(NumberedGroup{}))> values;
    reserve_column(values, rows.size());
    for (const auto& row : rows) values.push_back(member(row.group));
    return values;
  };
  const auto tile = [&] {
    return owning_array(
        column([](const NumberedGroup& g) -> std::int64_t { return g.physical_tile; }));
  };
  const auto kind = [&] {
    return enumerant_column<StepKind>(
        column([](const NumberedGroup& g) { return enumerant_code(g.kind); }));
  };
  switch (by) {
    case ProfileGrouping::kernel:
      data["kernel"] = names_column(rows, table.names, kernel_of, labelled);
      break;
    case ProfileGrouping::operation:
      data["operation"] = names_column(rows, table.names, operation_of, labelled);
      break;
    case ProfileGrouping::kind:
      data["kind"] = kind();
      break;
    case ProfileGrouping::tile:
      data["tile"] = tile();
      break;
    case ProfileGrouping::step:
      data["tile"] = tile();
      data["local_index"] = owning_array(
          column([](const NumberedGroup& g) -> std::int64_t { return g.local_index; }));
      data["kind"] = kind();
      data["operation"] = names_column(rows, table.names, operation_of, as_recorded);
      data["kernel"] = names_column(rows, table.names, kernel_of, as_recorded);
      break;
  }
}

}  // namespace quv_package::python
