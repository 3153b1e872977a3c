// Profile reports as pandas tables: one row per sample, and the per-tile summaries that
// `quvpkg profile show` prints.
//
// Columns are filled in C++ without the GIL and handed to NumPy without copies. Texts that repeat
// across samples (operation, kernel, kind) become pandas categoricals: one code per row and each
// distinct text once, which is faster to build and smaller than a Python string per row.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/stl.h>

#include "buffers.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/profile_summary.hpp"

namespace quv_package::python {
namespace {

// Distinct texts in order of first appearance, and each row's index into them.
class TextCodes {
 public:
  // Each call appends one code: a text seen before gets its earlier index, and a new one gets the
  // next index. For "a", "b", "a" the codes are 0, 1, 0 and the texts are a, b.
  void add(std::string_view text) {
    const auto [found, inserted] =
        index_.try_emplace(text, static_cast<std::int32_t>(texts_.size()));
    if (inserted) texts_.push_back(text);
    codes_.push_back(found->second);
  }
  // Reserves one code per row; the map and the texts grow with the number of distinct texts.
  void reserve(std::size_t rows) { codes_.reserve(rows); }

  // A pandas Categorical; the texts are views into the report, which the caller still holds.
  py::object categorical(const py::module_& pandas) {
    py::list categories;
    for (const auto text : texts_) categories.append(py::str(text.data(), text.size()));
    // The codes are moved out into the array, so a second call would pass an empty code column.
    return pandas.attr("Categorical")
        .attr("from_codes")(owning_array(std::move(codes_)), categories);
  }

 private:
  // Keys are views into the report's strings, so the report must outlive this object while texts
  // are added and read.
  std::unordered_map<std::string_view, std::int32_t> index_;
  std::vector<std::string_view> texts_;
  std::vector<std::int32_t> codes_;
};

struct SampleColumns {
  std::vector<std::uint32_t> tile, local_index, phase, epoch, start_cycle, end_cycle, cycles;
  std::vector<std::int8_t> kind;
  std::vector<double> start_seconds, seconds;
  TextCodes operation, kernel;

  // Counts every tile's samples first, so each column reserves once and never reallocates while it
  // fills.
  explicit SampleColumns(const ProfileReport& report) {
    std::size_t rows = 0;
    for (const auto& tile_profile : report.tiles) rows += tile_profile.samples.size();
    for (auto* column : {&tile, &local_index, &phase, &epoch, &start_cycle, &end_cycle, &cycles}) {
      column->reserve(rows);
    }
    kind.reserve(rows);
    start_seconds.reserve(rows);
    seconds.reserve(rows);
    operation.reserve(rows);
    kernel.reserve(rows);
    // Without a clock, cycles cannot become seconds.
    const double seconds_per_cycle = report.clock_hz == 0
                                         ? std::numeric_limits<double>::quiet_NaN()
                                         : 1.0 / static_cast<double>(report.clock_hz);
    for (const auto& tile_profile : report.tiles) {
      // offsets[i] is the sample's start counted from the tile's first sample, which gives
      // start_seconds.
      const auto offsets = sample_start_offsets(tile_profile);
      for (std::size_t i = 0; i < tile_profile.samples.size(); ++i) {
        const auto& sample = tile_profile.samples[i];
        tile.push_back(tile_profile.physical_tile);
        local_index.push_back(sample.step.local_index);
        phase.push_back(sample.step.phase);
        epoch.push_back(sample.step.epoch);
        operation.add(sample.step.operation);
        kind.push_back(kind_code(sample.step.kind));
        kernel.add(sample.step.kernel);
        start_cycle.push_back(sample.start_cycle);
        end_cycle.push_back(sample.end_cycle);
        cycles.push_back(sample_cycles(sample));
        start_seconds.push_back(static_cast<double>(offsets[i]) * seconds_per_cycle);
        // Reuses the cycles just pushed, so seconds follow the same wrapped-counter count as the
        // cycles column; at 1 GHz, 500 cycles become 5e-7 s.
        seconds.push_back(static_cast<double>(cycles.back()) * seconds_per_cycle);
      }
    }
  }

  // The enumerant's position among the categories, -1 (missing) for a value outside them.
  static std::int8_t kind_code(StepKind value) {
    // A linear search whose position matches the category order that kind_categorical builds from
    // the same enumerant list.
    const auto& enumerants = Describe<StepKind>::enumerants;
    for (std::size_t i = 0; i < enumerants.size(); ++i) {
      if (enumerants[i].value == value) return static_cast<std::int8_t>(i);
    }
    return -1;
  }
};

// Categories are every StepKind name in enumerant order, so code i means enumerants[i] and -1
// shows as a missing value.
py::object kind_categorical(const py::module_& pandas, std::vector<std::int8_t>&& codes) {
  py::list names;
  for (const auto& enumerant : Describe<StepKind>::enumerants) {
    names.append(py::str(enumerant.name.data(), enumerant.name.size()));
  }
  return pandas.attr("Categorical").attr("from_codes")(owning_array(std::move(codes)), names);
}

py::object samples_frame(const ProfileReport& report) {
  // Held in an optional so that construction can run while the GIL is released, and the Python
  // objects are made after the GIL is taken back.
  std::optional<SampleColumns> columns;
  {
    // Only the report's C++ data is read here, and no Python object is touched until the scope
    // ends.
    py::gil_scoped_release released;
    columns.emplace(report);
  }
  const auto pandas = py::module_::import("pandas");
  py::dict data;
  data["tile"] = owning_array(std::move(columns->tile));
  data["local_index"] = owning_array(std::move(columns->local_index));
  data["phase"] = owning_array(std::move(columns->phase));
  data["epoch"] = owning_array(std::move(columns->epoch));
  // The texts are copied into Python strings here, while the report is still alive as the bound
  // method's argument.
  data["operation"] = columns->operation.categorical(pandas);
  data["kind"] = kind_categorical(pandas, std::move(columns->kind));
  data["kernel"] = columns->kernel.categorical(pandas);
  data["start_cycle"] = owning_array(std::move(columns->start_cycle));
  data["end_cycle"] = owning_array(std::move(columns->end_cycle));
  data["cycles"] = owning_array(std::move(columns->cycles));
  data["start_seconds"] = owning_array(std::move(columns->start_seconds));
  data["seconds"] = owning_array(std::move(columns->seconds));
  // copy=False lets the frame keep the NumPy arrays that own the moved vectors instead of copying
  // them.
  return pandas.attr("DataFrame")(data, py::arg("copy") = false);
}

// The summary runs without the GIL; a `top` of None becomes all_groups.
std::vector<TileSummary> summaries(const ProfileReport& report,
                                   const std::optional<std::size_t>& top) {
  py::gil_scoped_release released;
  return summarize_profile(report, top.value_or(all_groups));
}

// Summary rows as a frame: `group` names the column that tells the groups apart.
template <class Rows>
py::object tally_frame(const std::vector<TileSummary>& tiles, const char* group, Rows rows_of) {
  py::list tile, name, steps, cycles, share;
  for (const auto& summary : tiles) {
    // rows_of turns one summary into (label, tally) pairs, so one template serves kinds, kernels
    // and operations.
    for (const auto& [label, tally] : rows_of(summary)) {
      tile.append(summary.physical_tile);
      name.append(label);
      steps.append(tally.steps);
      cycles.append(tally.cycles);
      share.append(tally.share);
    }
  }
  py::dict data;
  data["tile"] = tile;
  // The group column takes the caller's name, for example "kernel" or "operation".
  data[group] = name;
  data["steps"] = steps;
  data["cycles"] = cycles;
  data["share"] = share;
  // The columns are Python lists, so pandas infers their dtypes.
  return py::module_::import("pandas").attr("DataFrame")(data);
}

// Must run with the GIL held, because it builds Python strings; tally_frame calls it only after
// summaries has returned.
std::vector<std::pair<py::object, CycleTally>> named_rows(const std::vector<NamedTally>& rows) {
  std::vector<std::pair<py::object, CycleTally>> labelled;
  for (const auto& row : rows) labelled.emplace_back(py::str(row.name), row.tally);
  return labelled;
}

}  // namespace

void bind_profile_analysis(py::module_&) {
  auto type = class_of<ProfileReport>();
  type.def("to_pandas", &samples_frame,
           "One row per sample: tile, local_index, phase, epoch, operation, kind, kernel, "
           "start_cycle, end_cycle, cycles (a wrapped counter counts once), start_seconds (from "
           "the tile's first sample), seconds; seconds are NaN when clock_hz is 0.");
  type.def(
      "tile_summary",
      [](const ProfileReport& report) {
        py::list tile, steps, cycles, seconds;
        for (const auto& summary : summaries(report, 0)) {
          tile.append(summary.physical_tile);
          steps.append(summary.steps);
          cycles.append(summary.cycles);
          seconds.append(summary.seconds.value_or(std::numeric_limits<double>::quiet_NaN()));
        }
        py::dict data;
        data["tile"] = tile;
        data["steps"] = steps;
        data["cycles"] = cycles;
        data["seconds"] = seconds;
        return py::module_::import("pandas").attr("DataFrame")(data);
      },
      "Per tile: steps, cycles and seconds (NaN without a clock).");
  type.def(
      "kind_summary",
      [](const ProfileReport& report) {
        return tally_frame(summaries(report, 0), "kind", [](const TileSummary& summary) {
          std::vector<std::pair<py::object, CycleTally>> rows;
          for (const auto& row : summary.kinds) {
            // A kind with no enumerant name is labelled "?".
            rows.emplace_back(py::str(std::string(enumerant_name(row.kind).value_or("?"))),
                              row.tally);
          }
          return rows;
        });
      },
      "Per tile and step kind: steps, cycles and share of the tile's cycles.");
  type.def(
      "kernel_summary",
      [](const ProfileReport& report, std::optional<std::size_t> top) {
        // `top` arrives as an empty optional when None is given, and summaries then asks for all
        // groups.
        return tally_frame(summaries(report, top), "kernel",
                           [](const TileSummary& summary) { return named_rows(summary.kernels); });
      },
      py::arg("top") = 5,
      "Per tile, its `top` costliest kernels (all with top=None), as `quvpkg profile show`.");
  type.def(
      "operation_summary",
      [](const ProfileReport& report, std::optional<std::size_t> top) {
        return tally_frame(summaries(report, top), "operation", [](const TileSummary& summary) {
          return named_rows(summary.operations);
        });
      },
      py::arg("top") = 5,
      "Per tile, its `top` costliest operations (all with top=None), as `quvpkg profile show`.");
}

}  // namespace quv_package::python
