/*
 * Turns one benchmark run's results into Markdown tables with pass/fail verdicts.
 * `ResultCollector` files each benchmark's median, or its only run, under the benchmark's function
 * name. `print_tables` reads that map through a `TablePrinter`, which finds each entry under the
 * name `benchmark_name` builds from operation, workload and scale. The `labels` and `comparisons`
 * tables decide which rows appear and which targets apply. Each print method adds its misses to
 * the printer's one counter, and the final line reports that total.
 */
#include "results_table.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "operations.hpp"

namespace quv_package::bench {
namespace {

// One operation's row data: `key` is the operation part of a benchmark name, `label` is the text
// shown in the tables.
struct OperationLabel {
  std::string_view key;
  std::string_view label;
  bool library;                // an operation of the library rather than a baseline
  std::string_view unit = "";  // what an item is, for operations counted in items
  // The baseline whose own growth, times `scaling_slack_over_baseline`, bounds this operation's;
  // empty: linear growth with `scaling_slack` bounds it.
  std::string_view growth_baseline = "";
};

// The order here is the row order of the growth table; every key named in `comparisons` or in a
// `growth_baseline` must appear here for `label_of`.
constexpr std::array labels{
    OperationLabel{"memcpy", "memcpy into a new allocation", false},
    OperationLabel{"raw_write", "raw Cap'n Proto builder", false},
    OperationLabel{"write", "Application::write", true},
    OperationLabel{"raw_read", "raw Cap'n Proto reader", false},
    OperationLabel{"read", "Application::read", true},
    OperationLabel{"raw_read_misaligned", "raw reader, misaligned", false},
    OperationLabel{"read_misaligned", "Application::read, misaligned", true},
    OperationLabel{"validate", "Application::validate", true},
    OperationLabel{"image_fill", "image fill from raw arrays", false},
    OperationLabel{"tile_image", "tile_image, every tile", true},
    OperationLabel{"slice_scan", "slice scan, unchecked", false, "slices"},
    OperationLabel{"output_binding", "output_binding, last output", true, "slices"},
    OperationLabel{"deep_copy_steps", "deep copy of all plan steps", false, "steps"},
    OperationLabel{"profile_report", "Application::profile_report", true, "steps"},
    OperationLabel{"raw_report_write", "raw builder, report", false},
    OperationLabel{"report_write", "ProfileReport::write", true},
    OperationLabel{"raw_report_read", "raw reader, report", false},
    OperationLabel{"report_read", "ProfileReport::read", true},
    OperationLabel{"view_open_quarter_data", "PackageView::open, ¼ of the segment data", true},
    OperationLabel{"view_open", "PackageView::open", true},
    OperationLabel{"view_tile_image", "tile_image from a view, every tile", true},
    OperationLabel{"staging_memcpy", "memcpy of every tile's data into a staging buffer", false},
    OperationLabel{"view_tile_image_into", "tile_image_into from a view, every tile", true, "",
                   "staging_memcpy"},
};

// Linear search by key; callers pass only keys that are listed in `labels`.
const OperationLabel& label_of(std::string_view key) {
  return *std::ranges::find(labels, key, &OperationLabel::key);
}

// One line of the main table: an operation, the baseline it is measured against and the target
// for the ratio, on one workload or on both.
struct Comparison {
  // A key of `labels`, as is `baseline` when it is set.
  std::string_view operation;
  std::string_view baseline;  // empty: the line shows no ratio
  double factor = 1;          // the baseline's time is multiplied by this
  // Absent: the ratio is shown but not judged, and a missing measurement or baseline is not
  // counted as a miss.
  std::optional<double> target{};
  // When set, the line is printed only for that workload.
  std::optional<WorkloadKind> only{};
};

constexpr auto data = WorkloadKind::DataHeavy;
constexpr auto metadata = WorkloadKind::MetadataHeavy;

const std::array comparisons{
    Comparison{"memcpy", ""},
    Comparison{"raw_write", "memcpy", 1},
    Comparison{"write", "memcpy", 1, 1.2, data},
    Comparison{"write", "raw_write", 1, 1.3, metadata},
    Comparison{"raw_read", "memcpy", 1},
    Comparison{"read", "memcpy", 1, 1.1, data},
    Comparison{"read", "raw_read", 1, 1.3, metadata},
    Comparison{"raw_read_misaligned", "memcpy", 2},
    Comparison{"read_misaligned", "memcpy", 2, 1.1, data},
    Comparison{"read_misaligned", "raw_read_misaligned", 1, 1.3, metadata},
    Comparison{"validate", "read", 1, 0.5},
    Comparison{"image_fill", ""},
    Comparison{"tile_image", "image_fill", 1},
    Comparison{"slice_scan", "", 1, {}, metadata},
    Comparison{"output_binding", "slice_scan", 1, {}, metadata},
    Comparison{"deep_copy_steps", "", 1, {}, metadata},
    Comparison{"profile_report", "deep_copy_steps", 1, 1.5, metadata},
    Comparison{"raw_report_write", "", 1, {}, metadata},
    Comparison{"report_write", "raw_report_write", 1, 1.3, metadata},
    Comparison{"raw_report_read", "", 1, {}, metadata},
    Comparison{"report_read", "raw_report_read", 1, 1.4, metadata},
    Comparison{"view_open", "memcpy", 1, 0.05, data},
    Comparison{"view_open", "read", 1, {}, metadata},
    Comparison{"view_open_quarter_data", "", 1, {}, data},
    Comparison{"view_open", "view_open_quarter_data", 1, 1.2, data},
    Comparison{"view_tile_image", "image_fill", 1, 1.1},
    Comparison{"staging_memcpy", ""},
    Comparison{"view_tile_image_into", "staging_memcpy", 1},
};

// Room the largest workload gets over linear growth.
constexpr double scaling_slack = 1.15;
// Room an operation gets over its baseline's growth, where it has one.
constexpr double scaling_slack_over_baseline = 1.1;

// Peak RSS targets, as multiples of the package size, counting the input that the operation
// starts from.
constexpr double write_peak_target = 2.1;
// Both are judged against the peak over the RSS from before the input was loaded, not the peak
// over the loaded input.
constexpr double read_peak_target = 2.1;

// Picks the unit by size: 0.00042 s prints "420.0 µs", 0.25 s prints "250.00 ms", 2 s prints
// "2.000 s".
std::string format_seconds(double seconds) {
  if (seconds < 1e-3) return fmt::format("{:.1f} µs", seconds * 1e6);
  if (seconds < 1) return fmt::format("{:.2f} ms", seconds * 1e3);
  return fmt::format("{:.3f} s", seconds);
}

// Values below 1 GiB stay in MiB, so 512 MiB prints "512.0 MiB" and 3 GiB prints "3.00 GiB".
std::string format_bytes(double bytes) {
  if (bytes >= 1024.0 * 1024 * 1024)
    return fmt::format("{:.2f} GiB", bytes / (1024.0 * 1024 * 1024));
  return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024));
}

// A byte counter takes precedence; otherwise items per second in millions, named by the label's
// unit, which is empty for most operations.
std::string format_throughput(const Measurement& measurement, std::string_view unit) {
  if (measurement.bytes > 0) return format_bytes(measurement.bytes / measurement.seconds) + "/s";
  return fmt::format("{:.1f} M {}/s", measurement.items / measurement.seconds / 1e6, unit);
}

std::string workload_label(WorkloadKind kind, std::uint32_t scale) {
  return fmt::format("{} ×{}", workload_name(kind), scale);
}

// Holds a reference to the results map, so the map must outlive the printer; `missed_` accumulates
// over every table printed.
class TablePrinter {
 public:
  TablePrinter(std::FILE* out, const std::map<std::string, Measurement>& results)
      : out_(out), results_(results) {}

  // Null when that operation was not measured for this workload and scale.
  const Measurement* find(std::string_view operation, WorkloadKind kind, std::uint32_t scale) {
    const auto found = results_.find(benchmark_name(operation, kind, scale));
    return found == results_.end() ? nullptr : &found->second;
  }

  // "≤ 1.10 met" or "≤ 1.10 MISSED"; counts the misses.
  std::string judge(double value, double target) {
    // A value equal to the target counts as met.
    const bool met = value <= target;
    if (!met) ++missed_;
    return fmt::format("≤ {:.2f} {}", target, met ? "met" : "MISSED");
  }

  // Counts the absent measurement as a miss and prints its row with the other columns blank.
  void missing(std::string_view what) {
    ++missed_;
    fmt::print(out_, "| {} | not measured | | | | | |\n", what);
  }

  // Uses only the first scale. An unmeasured operation gets no row, and counts as a miss only if
  // its line has a target.
  void print_comparisons(const Options& options) {
    const std::uint32_t scale = options.scales.front();
    fmt::print(out_, "\n### Operations against their baselines (same run, ×{})\n\n", scale);
    fmt::print(out_, "| operation | workload | time | throughput | baseline | ratio | target |\n");
    fmt::print(out_, "|---|---|---:|---:|---|---:|---|\n");
    for (const WorkloadKind kind : options.workloads) {
      for (const Comparison& comparison : comparisons) {
        if (comparison.only && *comparison.only != kind) continue;
        const OperationLabel& label = label_of(comparison.operation);
        const Measurement* measured = find(comparison.operation, kind, scale);
        if (measured == nullptr) {
          if (comparison.target) missing(label.label);
          continue;
        }
        std::string baseline = "physical limit";
        std::string ratio;
        std::string target;
        // With no baseline, a library operation shows an empty baseline cell and any other
        // operation is shown as a floor.
        if (!comparison.baseline.empty()) {
          const Measurement* base = find(comparison.baseline, kind, scale);
          // A factor other than 1 is printed in front of the baseline's label, as in "2 × raw
          // Cap'n Proto builder".
          baseline = comparison.factor == 1 ? std::string(label_of(comparison.baseline).label)
                                            : fmt::format("{} × {}", comparison.factor,
                                                          label_of(comparison.baseline).label);
          if (base != nullptr) {
            // The baseline's time is scaled by the factor before dividing, so the target applies
            // to the scaled baseline.
            const double value = measured->seconds / (comparison.factor * base->seconds);
            ratio = fmt::format("{:.2f}", value);
            if (comparison.target) target = judge(value, *comparison.target);
          } else if (comparison.target) {
            ++missed_;
            target = "baseline missing";
          }
        } else if (label.library) {
          baseline = "";
        } else {
          baseline = "floor";
        }
        fmt::print(out_, "| {} | {} | {} | {} | {} | {} | {} |\n", label.label,
                   workload_label(kind, scale), format_seconds(measured->seconds),
                   format_throughput(*measured, label.unit), baseline, ratio, target);
      }
    }
  }

  // Needs at least two scales and compares only the first with the last. With scales 1 and 8, the
  // linear target is 1.15 × 8 / 1 = 9.2.
  void print_scaling(const Options& options) {
    if (options.scales.size() < 2) return;
    const std::uint32_t first = options.scales.front();
    const std::uint32_t last = options.scales.back();
    const double target = scaling_slack * last / first;
    fmt::print(out_, "\n### Growth with the workload (×{} against ×{})\n\n", last, first);
    fmt::print(out_, "| operation | workload |");
    for (const std::uint32_t scale : options.scales) fmt::print(out_, " ×{} |", scale);
    fmt::print(out_, " ×{}/×{} | target |\n|---|---|", last, first);
    // One right-aligned column per scale plus one for the growth ratio.
    for (std::size_t i = 0; i < options.scales.size() + 1; ++i) fmt::print(out_, "---:|");
    fmt::print(out_, "---|\n");
    for (const WorkloadKind kind : options.workloads) {
      for (const OperationLabel& label : labels) {
        const Measurement* smallest = find(label.key, kind, first);
        const Measurement* largest = find(label.key, kind, last);
        // Operations lacking either end are left out of this table without counting a miss.
        if (smallest == nullptr || largest == nullptr) continue;
        fmt::print(out_, "| {} | {} |", label.label, workload_name(kind));
        for (const std::uint32_t scale : options.scales) {
          const Measurement* measured = find(label.key, kind, scale);
          fmt::print(out_, " {} |", measured ? format_seconds(measured->seconds) : "");
        }
        const double growth = largest->seconds / smallest->seconds;
        // Only library operations are judged against linear growth; baselines show their growth
        // unjudged.
        std::string judged = label.library ? judge(growth, target) : "";
        // A growth baseline replaces the shown verdict: if staging_memcpy grows 7.5×, this
        // operation may grow up to 1.1 × 7.5 = 8.25×.
        if (!label.growth_baseline.empty()) {
          const Measurement* base_first = find(label.growth_baseline, kind, first);
          const Measurement* base_last = find(label.growth_baseline, kind, last);
          judged = base_first == nullptr || base_last == nullptr
                       ? "baseline missing"
                       : judge(growth, scaling_slack_over_baseline * base_last->seconds /
                                           base_first->seconds) +
                             " (" + std::string(label_of(label.growth_baseline).label) + ")";
        }
        fmt::print(out_, " {:.2f} | {} |\n", growth, judged);
      }
    }
  }

  // `extra` is the growth over the RSS once the input is loaded; `total` is the growth over the
  // RSS before the input. Only `total` is judged, and only for Write and Read. Example: for a 1
  // GiB package, with 0.1 GiB before the input and a 2.0 GiB peak, total is 1.9, which meets 2.1.
  void print_peaks(const std::vector<PeakResult>& peaks) {
    if (peaks.empty()) return;
    fmt::print(out_, "\n### Peak memory, data-heavy ×1 (one operation per process)\n\n");
    fmt::print(out_,
               "| operation | package | RSS with input | peak RSS | (peak − input RSS) / package | "
               "(peak − program RSS) / package | target |\n");
    fmt::print(out_, "|---|---:|---:|---:|---:|---:|---|\n");
    for (const PeakResult& peak : peaks) {
      const auto package = static_cast<double>(peak.package_bytes);
      const double extra = static_cast<double>(peak.peak_rss - peak.rss_with_input) / package;
      const double total = static_cast<double>(peak.peak_rss - peak.rss_before_input) / package;
      std::string target;
      if (peak.operation == PeakOperation::Write) target = judge(total, write_peak_target);
      if (peak.operation == PeakOperation::Read) target = judge(total, read_peak_target);
      fmt::print(out_, "| {} | {} | {} | {} | {:.2f} | {:.2f} | {} |\n",
                 peak_operation_name(peak.operation), format_bytes(package),
                 format_bytes(static_cast<double>(peak.rss_with_input)),
                 format_bytes(static_cast<double>(peak.peak_rss)), extra, total, target);
    }
  }

  [[nodiscard]] int missed() const { return missed_; }

 private:
  std::FILE* out_;
  const std::map<std::string, Measurement>& results_;
  int missed_ = 0;
};

}  // namespace

// Forwards to the console reporter first, so progress still prints, then keeps what the tables
// need.
void ResultCollector::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run& run : reports) {
    // With repetitions, only the median aggregate is kept; without them, the single iteration run.
    // Failed runs are dropped.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    if (run.error_occurred || !(median || single)) continue;
    // Dividing by the time unit's multiplier gives seconds: 250 reported in milliseconds becomes
    // 0.25 s.
    Measurement measurement{.seconds = run.GetAdjustedRealTime() /
                                       benchmark::GetTimeUnitMultiplier(run.time_unit)};
    if (const auto bytes = run.counters.find("bytes"); bytes != run.counters.end()) {
      measurement.bytes = bytes->second.value;
    }
    if (const auto items = run.counters.find("items"); items != run.counters.end()) {
      measurement.items = items->second.value;
    }
    // A later run with the same function name overwrites an earlier one.
    results_[run.run_name.function_name] = measurement;
  }
}

// Prints comparisons, then growth, then peaks, all through one printer so the closing count covers
// every table.
void print_tables(std::FILE* out, const Options& options,
                  const std::map<std::string, Measurement>& results,
                  const std::vector<PeakResult>& peaks) {
  TablePrinter printer(out, results);
  printer.print_comparisons(options);
  printer.print_scaling(options);
  printer.print_peaks(peaks);
  fmt::print(out, "\n{}\n",
             printer.missed() == 0 ? std::string("All targets met.")
                                   : fmt::format("{} target(s) missed.", printer.missed()));
}

}  // namespace quv_package::bench
