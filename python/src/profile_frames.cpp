// Profile reports as pandas frames: one row per sample (optionally with the steps' metadata), one
// row per exchange activity, and the per-tile summaries that `quvpkg profile show` prints.
//
// Columns are filled in C++ without the GIL, from the report's file a tile at a time or holding a
// read of its records (see report_file.hpp), and handed to NumPy without copies.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "buffers.hpp"
#include "errors.hpp"
#include "frames.hpp"
#include "opened_report.hpp"
#include "quv_package/profile_groups.hpp"
#include "quv_package/profile_summary.hpp"
#include "record_tree.hpp"
#include "report_file.hpp"

namespace quv_package::python {
namespace {

using ReportView = RecordView<ProfileReport>;

// At 1.5 GHz this gives about 6.67e-10 seconds per cycle; a clock of 0 makes every seconds value
// NaN rather than infinite.
double seconds_per_cycle(std::uint64_t clock_hz) {
  // Without a clock, cycles cannot become seconds.
  return clock_hz == 0 ? std::numeric_limits<double>::quiet_NaN()
                       : 1.0 / static_cast<double>(clock_hz);
}

// The steps' metadata as a long frame: one row per entry, with the row of its sample in
// to_pandas(). Its size follows the metadata; one column per name would grow with names × samples
// (32 000 samples with names of their own made a frame of 10^9 cells).
struct MetadataRows {
  // The to_pandas row of the sample that each entry belongs to; it repeats when a sample has
  // several entries.
  std::vector<std::int64_t> sample;
  TextCodes name, value;
  std::int64_t row = 0;  // of the next sample

  // row advances once for every sample, including samples without metadata. Samples with 2, 0 and
  // 1 entries therefore give sample values 0, 0, 2, which match to_pandas rows as long as tiles
  // arrive in the same order.
  void add(const TileProfile& tile_profile) {
    for (const auto& one : tile_profile.samples) {
      for (const auto& entry : one.step.metadata) {
        sample.push_back(row);
        name.add(entry.name);
        value.add(entry.value);
      }
      ++row;
    }
  }

  // Moves the columns out, so it is called once, after the last tile has been added.
  py::object frame() {
    py::dict data;
    data["sample"] = owning_array(std::move(sample));
    data["name"] = name.categorical();
    data["value"] = value.categorical();
    return frame_of(data);
  }
};

struct SampleColumns {
  std::vector<std::int64_t> tile, local_index, phase, epoch, start_cycle, end_cycle, cycles;
  std::vector<std::int8_t> kind;
  std::vector<double> start_seconds, seconds;
  TextCodes operation, kernel;
  // Gives each step's operation or kernel text, or the given label for a step without one, so it
  // can be coded by TextCodes.
  NameLabels labels;
  // Present only with include_metadata, and then it holds one value per sample in the same row
  // order.
  std::optional<std::vector<std::int64_t>> exchange_event_cycles;
  double per_cycle;
  TileRows expected;

  SampleColumns(std::uint64_t clock_hz, bool include_metadata, TileRows rows)
      : per_cycle(seconds_per_cycle(clock_hz)), expected(rows) {
    // Emplaced before reserve runs, so the reservation also covers this column.
    if (include_metadata) exchange_event_cycles.emplace();
    if (rows.samples != 0) reserve(rows.samples);
  }

  // Rows for the samples of `tile_profile`, which need not outlive this call.
  void add(const TileProfile& tile_profile) {
    // Without a count of the samples, the first tile's stands for every tile's: columns that grow
    // a tile at a time would move and fault their rows again at each doubling.
    if (tile.capacity() == 0 && !tile_profile.samples.empty()) {
      // Runs only for the first non-empty tile when nothing has been reserved yet; once that
      // tile's rows are pushed, the capacity is non-zero.
      reserve_estimate(tile_profile.samples.size());
    }
    const auto offsets = sample_start_offsets(tile_profile);
    for (std::size_t i = 0; i < tile_profile.samples.size(); ++i) {
      const auto& sample = tile_profile.samples[i];
      if (exchange_event_cycles) {
        exchange_event_cycles->push_back(sample.step.exchange_event_cycles);
      }
      tile.push_back(tile_profile.physical_tile);
      local_index.push_back(sample.step.local_index);
      phase.push_back(sample.step.phase);
      epoch.push_back(sample.step.epoch);
      operation.add(labels(sample.step.operation, no_operation_label));
      kind.push_back(enumerant_code(sample.step.kind));
      kernel.add(labels(sample.step.kernel, no_kernel_label));
      start_cycle.push_back(sample.start_cycle);
      end_cycle.push_back(sample.end_cycle);
      cycles.push_back(sample_cycles(sample));
      start_seconds.push_back(static_cast<double>(offsets[i]) * per_cycle);
      // Uses the cycles just pushed, so the wrapped-counter rule also applies to seconds.
      seconds.push_back(static_cast<double>(cycles.back()) * per_cycle);
    }
  }

  py::object frame() {
    py::dict data;
    data["tile"] = owning_array(std::move(tile));
    data["local_index"] = owning_array(std::move(local_index));
    data["phase"] = owning_array(std::move(phase));
    data["epoch"] = owning_array(std::move(epoch));
    data["operation"] = operation.categorical();
    data["kind"] = enumerant_column<StepKind>(std::move(kind));
    data["kernel"] = kernel.categorical();
    data["start_cycle"] = owning_array(std::move(start_cycle));
    data["end_cycle"] = owning_array(std::move(end_cycle));
    data["cycles"] = owning_array(std::move(cycles));
    data["start_seconds"] = owning_array(std::move(start_seconds));
    data["seconds"] = owning_array(std::move(seconds));
    // Added only with include_metadata, so the default frame keeps its fixed set of columns.
    if (exchange_event_cycles) {
      data["exchange_event_cycles"] = owning_array(std::move(*exchange_event_cycles));
    }
    return frame_of(data);
  }

 private:
  void reserve(std::size_t rows) {
    for (auto* column : {&tile, &local_index, &phase, &epoch, &start_cycle, &end_cycle, &cycles}) {
      reserve_column(*column, rows);
    }
    reserve_column(kind, rows);
    reserve_column(start_seconds, rows);
    reserve_column(seconds, rows);
    operation.reserve(rows);
    kernel.reserve(rows);
    if (exchange_event_cycles) reserve_column(*exchange_event_cycles, rows);
  }

  // `per_tile` rows for each of the expected tiles, but no more than the file can hold: a first
  // tile far larger than the rest (or a hostile tile count) reserves no more than the file's
  // size. Only the pages written are taken; a reservation larger than the system gives is
  // skipped, and the columns then grow as they fill.
  void reserve_estimate(std::size_t per_tile) {
    // Compares tiles with most_samples / per_tile, so per_tile * tiles is formed only when it
    // cannot exceed most_samples. With 1 000 tiles and 1 000 000 at most, a first tile of 5 000
    // gives 200 < 1 000, and 1 000 000 rows are reserved; a first tile of 500 gives 500 000 rows.
    const std::size_t rows = expected.tiles > expected.most_samples / per_tile
                                 ? expected.most_samples
                                 : per_tile * expected.tiles;
    // A failed reservation is not an error: columns already reserved keep their capacity, and the
    // others grow as they fill.
    try {
      reserve(rows);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
};

struct ActivityColumns {
  std::vector<std::int64_t> tile, local_index, sample, fanout, start_cycle, end_cycle, cycles;
  std::vector<std::uint8_t> paired;  // 0 or 1, viewed as NumPy bools
  std::vector<std::int8_t> kind;

  std::int64_t row = 0;  // of the next sample

  // row counts every sample, with or without activities, so sample matches the step's to_pandas
  // row.
  void add(const TileProfile& tile_profile) {
    for (const auto& one : tile_profile.samples) {
      for (const auto& activity : one.step.exchange_activities) {
        tile.push_back(tile_profile.physical_tile);
        local_index.push_back(one.step.local_index);
        sample.push_back(row);
        fanout.push_back(activity.fanout);
        paired.push_back(activity.paired);
        kind.push_back(enumerant_code(activity.kind));
        start_cycle.push_back(activity.start_cycle);
        end_cycle.push_back(activity.end_cycle);
        // The same one-wrap rule as a step's duration.
        cycles.push_back(static_cast<std::uint32_t>(activity.end_cycle - activity.start_cycle));
      }
      ++row;
    }
  }

  py::object frame() {
    py::dict data;
    data["tile"] = owning_array(std::move(tile));
    data["local_index"] = owning_array(std::move(local_index));
    data["sample"] = owning_array(std::move(sample));
    data["fanout"] = owning_array(std::move(fanout));
    // view('?') reinterprets the 0/1 bytes as NumPy bools without a copy.
    data["paired"] = owning_array(std::move(paired)).attr("view")("?");
    data["kind"] = enumerant_column<ExchangeActivityKind>(std::move(kind));
    data["start_cycle"] = owning_array(std::move(start_cycle));
    data["end_cycle"] = owning_array(std::move(end_cycle));
    data["cycles"] = owning_array(std::move(cycles));
    return frame_of(data);
  }
};

// A `top` of None becomes all_groups, which keeps every group.
std::vector<TileSummary> summaries(const ReportView& self, std::optional<std::size_t> top) {
  return analyse_report(self.place, [&](auto& report) {
    return summarize_profile(report, top.value_or(all_groups));
  });
}

// The rows `Rows` gathers from every tile of the report, a tile at a time.
template <class Rows>
py::object tile_rows_frame(const ReportView& self) {
  // Rows must default-construct and provide add(const TileProfile&) and frame(); the first
  // callback ignores the clock and tile counts.
  Rows rows;
  for_each_report_tile(
      self.place, [](std::uint64_t, TileRows) {}, [&](const TileProfile& tile) { rows.add(tile); });
  return rows.frame();
}

// Rows of named tallies, named as the tool prints them ("(no kernel)" for the unnamed group).
py::object named_frame(const std::vector<TileSummary>& tiles, const char* group,
                       std::vector<NamedTally> TileSummary::*rows, std::string_view unnamed) {
  // rows is a member pointer, so one function serves both kernels and operations; unnamed is the
  // label for the group without a name.
  std::vector<std::int64_t> tile, steps, cycles;
  std::vector<double> share;
  TextCodes names;
  NameLabels labels;
  for (const auto& summary : tiles) {
    for (const auto& row : summary.*rows) {
      tile.push_back(summary.physical_tile);
      names.add(labels(row.name, unnamed));
      // The counts are cast to int64, so these columns share the integer type of the sample frame.
      steps.push_back(static_cast<std::int64_t>(row.tally.steps));
      cycles.push_back(static_cast<std::int64_t>(row.tally.cycles));
      share.push_back(row.tally.share);
    }
  }
  py::dict data;
  data["tile"] = owning_array(std::move(tile));
  data[group] = names.categorical();
  data["steps"] = owning_array(std::move(steps));
  data["cycles"] = owning_array(std::move(cycles));
  data["share"] = owning_array(std::move(share));
  return frame_of(data);
}

std::optional<std::size_t> top_argument(const Arguments& arguments, std::size_t index) {
  // When top is absent it means 5, the signature's default; a top given as None yields an empty
  // optional, which means all groups.
  if (!arguments.given(index)) return 5;
  return optional_integer_from<std::size_t>(arguments[index], arguments.what(index));
}

}  // namespace

void bind_profile_frames(py::module_&) {
  auto type = class_of<ReportView>();
  def_method(
      type, "to_pandas", {"ProfileReport.to_pandas", {"include_metadata"}, 0, {"False"}},
      [](const ReportView& self, const Arguments& arguments) {
        // include_metadata is False unless it is given and is true.
        const bool include_metadata =
            arguments.given(0) && bool_from(arguments[0], arguments.what(0));
        // The columns are built in the first callback, once the clock and tile counts are known;
        // the tile callback uses them after that.
        std::optional<SampleColumns> columns;
        for_each_report_tile(
            self.place,
            [&](std::uint64_t clock_hz, TileRows rows) {
              columns.emplace(clock_hz, include_metadata, rows);
            },
            [&](const TileProfile& tile) { columns->add(tile); }, TileFields::without_step_lists);
        return columns->frame();
      },
      "One row per sample: tile, local_index, phase, epoch, operation, kind, kernel (named as "
      "`table` and `compare` name them: \"(no kernel)\" and \"(no operation)\" for a step "
      "without one), "
      "start_cycle, end_cycle, cycles (a wrapped counter counts once), start_seconds (from the "
      "tile's first sample), seconds; seconds are NaN when clock_hz is 0. Integers are int64, "
      "kind an ordered categorical of StepKind names. include_metadata=True adds "
      "exchange_event_cycles; the steps' metadata is in metadata_frame(), one row per entry.");
  def_method(
      type, "metadata_frame", {"ProfileReport.metadata_frame"},
      [](const ReportView& self, const Arguments&) { return tile_rows_frame<MetadataRows>(self); },
      "The steps' metadata, one row per entry: sample (the row of its step in to_pandas()), "
      "name and value (categoricals). Its size follows the metadata, however many names there "
      "are; `frame.join(meta.pivot_table(index='sample', columns='name', values='value', "
      "aggfunc='; '.join))` gives a column per name for a few names.");
  auto reader = class_of<OpenedReport>();
  def_method(
      reader, "to_pandas",
      {"ProfileReportReader.to_pandas",
       {"first_tile", "stop_tile", "include_metadata"},
       0,
       {"0", "None", "False"}},
      [](const OpenedReport& self, const Arguments& arguments) {
        // Example: with 10 tiles, first_tile 12 and stop_tile None, stop becomes 10 and first
        // becomes min(10, 12) = 10, so the frame is empty.
        const std::size_t count = self.reader->tile_count();
        // Bounds past the end stop there, as a slice's do.
        const std::size_t stop = std::min(
            count,
            optional_integer_from<std::size_t>(arguments[1], arguments.what(1)).value_or(count));
        const std::size_t first = std::min(
            stop,
            arguments.given(0) ? integer_from<std::size_t>(arguments[0], arguments.what(0)) : 0);
        const bool include_metadata =
            arguments.given(2) && bool_from(arguments[2], arguments.what(2));
        SampleColumns columns(self.reader->clock_hz(), include_metadata,
                              TileRows{.tiles = stop - first});
        // Reads tiles first through stop - 1, one at a time, adding each to the same columns.
        self.each_tile(
            first, stop, [&](const TileProfile& tile) { columns.add(tile); },
            TileFields::without_step_lists);
        return columns.frame();
      },
      "ProfileReport.to_pandas() of the tiles from first_tile to before stop_tile (to the last "
      "with None): the same columns and types, reading one tile at a time.");
  def_method(
      type, "exchange_frame", {"ProfileReport.exchange_frame"},
      [](const ReportView& self, const Arguments&) {
        return tile_rows_frame<ActivityColumns>(self);
      },
      "One row per exchange activity: tile, local_index, sample (the row of its step in "
      "to_pandas()), fanout, paired, kind (an ordered categorical of ExchangeActivityKind "
      "names), start_cycle, end_cycle, cycles.");
  def_method(
      type, "tile_summary", {"ProfileReport.tile_summary"},
      [](const ReportView& self, const Arguments&) {
        std::vector<std::int64_t> tile, steps, cycles;
        std::vector<double> seconds;
        for (const auto& summary : summaries(self, 0)) {
          tile.push_back(summary.physical_tile);
          steps.push_back(static_cast<std::int64_t>(summary.steps));
          cycles.push_back(static_cast<std::int64_t>(summary.cycles));
          // A tile without seconds, because the report has no clock, gets NaN.
          seconds.push_back(summary.seconds.value_or(std::numeric_limits<double>::quiet_NaN()));
        }
        py::dict data;
        data["tile"] = owning_array(std::move(tile));
        data["steps"] = owning_array(std::move(steps));
        data["cycles"] = owning_array(std::move(cycles));
        data["seconds"] = owning_array(std::move(seconds));
        return frame_of(data);
      },
      "Per tile: steps, cycles and seconds (NaN without a clock).");
  def_method(
      type, "kind_summary", {"ProfileReport.kind_summary"},
      [](const ReportView& self, const Arguments&) {
        std::vector<std::int64_t> tile, steps, cycles;
        std::vector<std::int8_t> kind;
        std::vector<double> share;
        for (const auto& summary : summaries(self, 0)) {
          for (const auto& row : summary.kinds) {
            tile.push_back(summary.physical_tile);
            // Kinds are stored as codes, then turned into the same StepKind categorical that
            // to_pandas gives its kind column.
            kind.push_back(enumerant_code(row.kind));
            steps.push_back(static_cast<std::int64_t>(row.tally.steps));
            cycles.push_back(static_cast<std::int64_t>(row.tally.cycles));
            share.push_back(row.tally.share);
          }
        }
        py::dict data;
        data["tile"] = owning_array(std::move(tile));
        data["kind"] = enumerant_column<StepKind>(std::move(kind));
        data["steps"] = owning_array(std::move(steps));
        data["cycles"] = owning_array(std::move(cycles));
        data["share"] = owning_array(std::move(share));
        return frame_of(data);
      },
      "Per tile and step kind: steps, cycles and share of the tile's cycles.");
  def_method(
      type, "kernel_summary", {"ProfileReport.kernel_summary", {"top"}, 0, {"5"}},
      [](const ReportView& self, const Arguments& arguments) {
        // top_argument turns the Python argument into the group limit, and steps without a kernel
        // are named no_kernel_label.
        return named_frame(summaries(self, top_argument(arguments, 0)), "kernel",
                           &TileSummary::kernels, no_kernel_label);
      },
      "Per tile, its `top` costliest kernels (all with top=None), as `quvpkg profile show`.");
  def_method(
      type, "operation_summary", {"ProfileReport.operation_summary", {"top"}, 0, {"5"}},
      [](const ReportView& self, const Arguments& arguments) {
        return named_frame(summaries(self, top_argument(arguments, 0)), "operation",
                           &TileSummary::operations, no_operation_label);
      },
      "Per tile, its `top` costliest operations (all with top=None), as `quvpkg profile show`.");
}

}  // namespace quv_package::python
