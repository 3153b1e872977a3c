// Tables across all tiles of a report and comparisons of two reports, from the library's profile
// groups (the rows `quvpkg profile diff` prints), the cycles of one kernel or operation, and the
// report as trace-event JSON written by the same code as `quvpkg profile trace`.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "buffers.hpp"
#include "chrome_trace.hpp"
#include "errors.hpp"
#include "frames.hpp"
#include "group_columns.hpp"
#include "member_values.hpp"
#include "quv_package/profile_groups.hpp"
#include "quv_package/profile_summary.hpp"
#include "record_tree.hpp"
#include "report_file.hpp"
#include "saving.hpp"

namespace quv_package::python {
namespace {

using ReportView = RecordView<ProfileReport>;

// choice_from limits `by` to these names, so grouping_argument dereferences grouping_named's
// result without a check. A name added here must also be known to grouping_named.
constexpr std::array<std::string_view, 5> grouping_choices{"kernel", "operation", "kind", "tile",
                                                           "step"};

// An omitted `by` means kernel grouping, matching the 'kernel' default shown in the table and
// compare signatures.
ProfileGrouping grouping_argument(const Arguments& arguments, std::size_t index) {
  if (!arguments.given(index)) return ProfileGrouping::kernel;
  return *grouping_named(choice_from(arguments[index], arguments.what(index), grouping_choices));
}

// Truncates to the first `top` rows, so it must run after any sorting. An empty `top` keeps every
// row, and a `top` at or above the row count changes nothing. For example, 12 rows with top=5 keep
// rows 0 to 4.
template <class Row>
void keep_top(std::vector<Row>& rows, std::optional<std::size_t> top) {
  if (top && rows.size() > *top) rows.resize(*top);
}

// The `sort_by` choices, which are also the statistic column names. statistic() must answer for
// each one.
constexpr std::array<std::string_view, 8> statistic_names{"count", "sum", "mean", "min",
                                                          "p50",   "p90", "max",  "share"};

// Returns a row's statistic by column name as a double, so one comparator can sort on any column.
// count and sum are widened from integers. Any name not matched above falls through to share, so
// this relies on choice_from having already refused unknown names.
double statistic(const GroupStatisticsOf<NumberedGroup>& row, std::string_view name) {
  if (name == "count") return static_cast<double>(row.count);
  if (name == "sum") return static_cast<double>(row.sum);
  if (name == "mean") return row.mean;
  if (name == "min") return row.min;
  if (name == "p50") return row.p50;
  if (name == "p90") return row.p90;
  if (name == "max") return row.max;
  return row.share;
}

// Builds the DataFrame for ProfileReport.table. The grouping's own columns come first, from
// add_group_columns. Then comes one column per statistic, filled row by row into typed vectors
// that are moved into arrays that own them. count, sum, min and max become int64 columns; mean,
// p50, p90 and share become float columns.
py::object statistics_frame(const NumberedRows<GroupStatisticsOf<NumberedGroup>>& table,
                            ProfileGrouping by) {
  py::dict data;
  add_group_columns(data, table, by);
  const auto& rows = table.rows;
  std::vector<std::int64_t> count, sum, min, max;
  std::vector<double> mean, p50, p90, share;
  // Every column is reserved for the full row count up front, so the pushes below never
  // reallocate.
  for (auto* column : {&count, &sum, &min, &max}) reserve_column(*column, rows.size());
  for (auto* column : {&mean, &p50, &p90, &share}) reserve_column(*column, rows.size());
  for (const auto& row : rows) {
    count.push_back(static_cast<std::int64_t>(row.count));
    sum.push_back(static_cast<std::int64_t>(row.sum));
    mean.push_back(row.mean);
    min.push_back(row.min);
    p50.push_back(row.p50);
    p90.push_back(row.p90);
    max.push_back(row.max);
    share.push_back(row.share);
  }
  data["count"] = owning_array(std::move(count));
  data["sum"] = owning_array(std::move(sum));
  data["mean"] = owning_array(std::move(mean));
  data["min"] = owning_array(std::move(min));
  data["p50"] = owning_array(std::move(p50));
  data["p90"] = owning_array(std::move(p90));
  data["max"] = owning_array(std::move(max));
  data["share"] = owning_array(std::move(share));
  return frame_of(data);
}

// Builds the DataFrame for compare(). It holds the group columns, each run's step and cycle counts
// as int64, the signed delta, and ratio as a float column.
py::object comparison_frame(const NumberedRows<GroupComparisonOf<NumberedGroup>>& table,
                            ProfileGrouping by) {
  py::dict data;
  add_group_columns(data, table, by);
  const auto& rows = table.rows;
  std::vector<std::int64_t> steps_a, steps_b, cycles_a, cycles_b, delta;
  std::vector<double> ratio;
  for (auto* column : {&steps_a, &steps_b, &cycles_a, &cycles_b, &delta}) {
    reserve_column(*column, rows.size());
  }
  reserve_column(ratio, rows.size());
  for (const auto& row : rows) {
    steps_a.push_back(static_cast<std::int64_t>(row.steps_a));
    steps_b.push_back(static_cast<std::int64_t>(row.steps_b));
    cycles_a.push_back(static_cast<std::int64_t>(row.cycles_a));
    cycles_b.push_back(static_cast<std::int64_t>(row.cycles_b));
    delta.push_back(row.delta);
    // An empty ratio, which the docstring ties to cycles_a being 0, becomes NaN so the column
    // stays a plain float array. For example, cycles_a 20 and cycles_b 30 give 1.5, while cycles_a
    // 0 and cycles_b 40 give NaN.
    ratio.push_back(row.ratio.value_or(std::numeric_limits<double>::quiet_NaN()));
  }
  data["steps_a"] = owning_array(std::move(steps_a));
  data["steps_b"] = owning_array(std::move(steps_b));
  data["cycles_a"] = owning_array(std::move(cycles_a));
  data["cycles_b"] = owning_array(std::move(cycles_b));
  data["delta"] = owning_array(std::move(delta));
  data["ratio"] = owning_array(std::move(ratio));
  return frame_of(data);
}

// Sums sample_cycles over every sample of every tile that passes both filters. An absent filter
// passes all samples, and a given text must equal the step's kernel or operation exactly. The
// tile-rows callback does nothing because only the tile records are needed.
std::uint64_t total_cycles(const TreePlace<ProfileReport>& report,
                           const std::optional<std::string>& kernel,
                           const std::optional<std::string>& operation) {
  // The total is accumulated in 64 bits across all tiles of the report.
  std::uint64_t total = 0;
  for_each_report_tile(
      report, [](std::uint64_t, TileRows) {},
      [&](const TileProfile& tile) {
        for (const auto& sample : tile.samples) {
          if (kernel && sample.step.kernel != *kernel) continue;
          if (operation && sample.step.operation != *operation) continue;
          total += sample_cycles(sample);
        }
      });
  return total;
}

// An omitted argument and an explicit None both mean no filter; anything else must convert to text
// or raise.
std::optional<std::string> optional_text(const Arguments& arguments, std::size_t index) {
  if (!arguments.given(index) || arguments[index].is_none()) return std::nullopt;
  return text_from(arguments[index], arguments.what(index));
}

}  // namespace

void bind_profile_tables(py::module_& module) {
  auto type = class_of<ReportView>();
  def_method(
      type, "table", {"ProfileReport.table", {"by", "sort_by", "top"}, 0, {"'kernel'", "'sum'"}},
      [](const ReportView& self, const Arguments& arguments) {
        const auto by = grouping_argument(arguments, 0);
        // The default 'sum' is the order the library already returns, so only other columns
        // trigger the re-sort below.
        const std::string sort_by =
            arguments.given(1) ? choice_from(arguments[1], arguments.what(1), statistic_names)
                               : "sum";
        // `top` may be None, which keeps every row.
        const auto top = optional_integer_from<std::size_t>(arguments[2], arguments.what(2));
        auto table = analyse_report(
            self.place, [&](auto& report) { return numbered_group_statistics(report, by); });
        // The library orders by sum; other columns keep its order among equal values.
        if (sort_by != "sum") {
          // A strict greater-than in a stable sort puts the largest value first and leaves ties in
          // the library's sum order. For example, sorting by max with A (sum 50, max 900), B (sum
          // 10, max 900) and C (sum 30, max 1200) gives C, A, B.
          std::ranges::stable_sort(table.rows, [&](const auto& a, const auto& b) {
            return statistic(a, sort_by) > statistic(b, sort_by);
          });
        }
        // Trimming after sorting makes `top` keep the largest rows by the chosen column, not by
        // sum.
        keep_top(table.rows, top);
        return statistics_frame(table, by);
      },
      "Cycles per group across all tiles, largest `sort_by` first: count, sum, mean, min, p50, "
      "p90 (interpolated as NumPy does), max and share of the report's cycles. `by` is "
      "'kernel' (default), 'operation', 'kind', 'tile' or 'step'; `sort_by` one of the "
      "statistics ('sum' by default); `top` keeps that many rows (all with None). print() "
      "shows it as a table.");
  def_method(
      type, "total_for", {"ProfileReport.total_for", {"kernel", "operation"}},
      [](const ReportView& self, const Arguments& arguments) {
        const auto kernel = optional_text(arguments, 0);
        const auto operation = optional_text(arguments, 1);
        return total_cycles(self.place, kernel, operation);
      },
      "Cycles of the samples whose kernel and operation are those given (either may be left "
      "out; '' selects the steps without one), over all tiles.");
  def_method(
      type, "to_chrome_trace",
      {"ProfileReport.to_chrome_trace", {"path", "clock_hz", "indent"}, 1, {"None", "False"}},
      [](const ReportView& self, const Arguments& arguments) {
        const auto path = path_from(arguments[0], arguments.what(0));
        auto clock_hz = optional_integer_from<std::uint64_t>(arguments[1], arguments.what(1));
        auto* file = unbuilt_file(self.place);
        // An explicit clock_hz wins. Otherwise the clock comes from the file's header when
        // unbuilt_file finds one, or else from the record's clock_hz field.
        if (!clock_hz) clock_hz = file != nullptr ? file->clock_hz() : self.place.get().clock_hz;
        // indent is read only when given, so an omitted one means the compact layout.
        const auto layout = arguments.given(2) && bool_from(arguments[2], arguments.what(2))
                                ? quvpkg::TraceLayout::indented
                                : quvpkg::TraceLayout::compact;
        // The check runs after the fallback, so a report clock of 0 is refused unless clock_hz=
        // supplies another value. An explicit clock_hz=0 is refused as well.
        if (*clock_hz == 0) {
          throw py::value_error(
              "the report's clock frequency is 0 Hz, so cycles cannot be turned into time; give "
              "one with clock_hz=");
        }
        // Pieces go to the file until a write fails; its errno then ends the save. A tile that
        // cannot be read abandons the file, as a failed write does.
        const auto saving = [&](const auto& write_trace) {
          // Adapts either trace writer to save_atomically. write_trace receives a sink for text
          // pieces, and its result, converted to bool, tells save_atomically whether to keep the
          // file.
          return save_atomically(path, [&](const quvpkg::TextSink& sink) {
            return static_cast<bool>(write_trace([&](std::string_view piece) { sink(piece); }));
          });
        };
        // Holds the save's outcome from whichever branch ran; unwrap_file then raises on its
        // error, given the path argument.
        std::expected<void, PackageError> written;
        // Streaming branch: the report is read from its file a tile at a time while the trace is
        // written.
        if (file != nullptr) {
          // A tile's failure raises here; the file it abandoned is not the error to show.
          file->stream([&](ProfileReportReader& reader) {
            // Records the trace writer's own outcome apart from the save. stream gets it back, so
            // a read failure surfaces as itself.
            std::expected<void, PackageError> read;
            written = saving([&](const auto& sink) {
              read = quvpkg::write_chrome_trace(reader, *clock_hz, sink, layout);
              return read.has_value();
            });
            return read;
          });
        } else {
          // In-memory branch: the whole record tree is read without the GIL. This
          // write_chrome_trace call returns nothing to check, so the writer always reports success
          // and only write errors end the save.
          written = reading_without_gil(self.place, [&](const ProfileReport& report) {
            return saving([&](const auto& sink) {
              quvpkg::write_chrome_trace(report, *clock_hz, sink, layout);
              return true;
            });
          });
        }
        unwrap_file(std::move(written), arguments[0]);
      },
      "Writes the report as trace-event JSON (Perfetto, chrome://tracing), one track per tile, "
      "exactly as `quvpkg profile trace` does: one event per line, or indented with indent=True; "
      "`clock_hz` replaces the report's clock.");
  def_function(
      module, "compare", {"compare", {"a", "b", "by", "top"}, 2, {"'kernel'"}},
      [](const Arguments& arguments) {
        const auto& a = view_from<ProfileReport>(arguments[0], arguments.what(0));
        const auto& b = view_from<ProfileReport>(arguments[1], arguments.what(1));
        const auto by = grouping_argument(arguments, 2);
        const auto top = optional_integer_from<std::size_t>(arguments[3], arguments.what(3));
        // Two reports still held as files are streamed side by side. Any other pair is compared as
        // whole record trees.
        auto table = [&] {
          auto* file_a = unbuilt_file(a.place);
          auto* file_b = unbuilt_file(b.place);
          if (file_a != nullptr && file_b != nullptr) {
            return ReportFile::stream_both(*file_a, *file_b, [&](auto& reader_a, auto& reader_b) {
              return numbered_compare_profiles(reader_a, reader_b, by);
            });
          }
          // The library compares two readers or two record trees: a report opened from a file
          // beside one in memory is read whole. Both are read without the GIL: hold a read of
          // each.
          const TreeRead read_b(b.place.root());
          // report_b is taken while read_b is held. read_b lives to the end of this lambda, past
          // the comparison that reads report_a without the GIL.
          const ProfileReport& report_b = b.place.get();
          return reading_without_gil(a.place, [&](const ProfileReport& report_a) {
            return numbered_compare_profiles(report_a, report_b, by);
          });
        }();
        // top applies after the library's largest-|delta|-first ordering, so it keeps the biggest
        // changes.
        keep_top(table.rows, top);
        return comparison_frame(table, by);
      },
      "Two runs compared group by group, largest |delta| first: the group's columns, steps_a, "
      "steps_b, cycles_a, cycles_b, delta (cycles_b - cycles_a) and ratio (cycles_b / "
      "cycles_a, NaN when cycles_a is 0), the rows `quvpkg profile diff` prints. `by` is "
      "'kernel' (default), 'operation', 'kind', 'tile' or 'step'; `top` keeps that many rows.");
}

}  // namespace quv_package::python
