// A range of a report's tiles reduced to the cycles of each group and histogram bucket, read a
// tile at a time: what one partition of many runs contributes to their table. Its rows are few
// (groups × buckets), so workers ship kilobytes instead of a frame of every sample.
//
// - A bucket is named by its lowest value: a value below 2^bits is its own bucket, a larger one
//   keeps its top `bits` bits. Buckets keep count, sum, min and max, so they merge by adding.
// - Groups are named as ProfileReport.to_pandas names the samples' kernels and operations, except
//   by step, whose tile and local index tell groups apart and whose kind and names are those of
//   its first sample as recorded, as ProfileReport.table(by="step") gives them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "frames.hpp"
#include "opened_report.hpp"
#include "quv_package/profile_groups.hpp"
#include "quv_package/profile_summary.hpp"

namespace quv_package::python {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// What a group's samples share, as its first sample has it.
struct GroupKey {
  std::int64_t tile = 0;
  std::int64_t local_index = 0;
  std::int8_t kind = 0;
  std::string operation{};
  std::string kernel{};
};

struct Bucket {
  std::uint32_t group = 0;
  std::uint64_t lowest = 0;
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

class CycleHistogram {
 public:
  CycleHistogram(ProfileGrouping by, int significant_bits)
      : by_(by), significant_bits_(significant_bits) {}

  void add(const TileProfile& tile) {
    for (const auto& sample : tile.samples) {
      const auto cycles = sample_cycles(sample);
      const std::uint64_t group = group_of(tile.physical_tile, sample.step);
      const auto [row, added] =
          row_of_.try_emplace((group << 32) | lowest_of(cycles), buckets_.size());
      if (added) {
        buckets_.push_back(
            {static_cast<std::uint32_t>(group), lowest_of(cycles), 0, 0, cycles, cycles});
      }
      auto& bucket = buckets_[row->second];
      ++bucket.count;
      bucket.sum += cycles;
      bucket.min = std::min(bucket.min, cycles);
      bucket.max = std::max(bucket.max, cycles);
    }
  }

  // Columns: the grouping's key columns, then bucket, count, sum, min and max. Call with the GIL.
  py::object frame() {
    std::vector<std::int64_t> tile, local_index, lowest, count, sum, min, max;
    std::vector<std::int8_t> kind;
    TextCodes operation, kernel;
    for (const auto& bucket : buckets_) {
      const auto& key = groups_[bucket.group];
      tile.push_back(key.tile);
      local_index.push_back(key.local_index);
      kind.push_back(key.kind);
      operation.add(key.operation);
      kernel.add(key.kernel);
      lowest.push_back(static_cast<std::int64_t>(bucket.lowest));
      count.push_back(static_cast<std::int64_t>(bucket.count));
      sum.push_back(static_cast<std::int64_t>(bucket.sum));
      min.push_back(bucket.min);
      max.push_back(bucket.max);
    }
    py::dict data;
    if (by_ == ProfileGrouping::tile || by_ == ProfileGrouping::step) {
      data["tile"] = owning_array(std::move(tile));
    }
    if (by_ == ProfileGrouping::step) data["local_index"] = owning_array(std::move(local_index));
    if (by_ == ProfileGrouping::kind || by_ == ProfileGrouping::step) {
      data["kind"] = enumerant_column<StepKind>(std::move(kind));
    }
    if (by_ == ProfileGrouping::operation || by_ == ProfileGrouping::step) {
      data["operation"] = operation.categorical();
    }
    if (by_ == ProfileGrouping::kernel || by_ == ProfileGrouping::step) {
      data["kernel"] = kernel.categorical();
    }
    data["bucket"] = owning_array(std::move(lowest));
    data["count"] = owning_array(std::move(count));
    data["sum"] = owning_array(std::move(sum));
    data["min"] = owning_array(std::move(min));
    data["max"] = owning_array(std::move(max));
    return frame_of(data);
  }

 private:
  [[nodiscard]] std::uint64_t lowest_of(std::uint32_t cycles) const noexcept {
    const int shift = std::max(static_cast<int>(std::bit_width(cycles)) - significant_bits_, 0);
    return (static_cast<std::uint64_t>(cycles) >> shift) << shift;
  }

  // The group's number, numbering a group first met here.
  std::uint64_t group_of(std::uint32_t physical_tile, const ProfileStep& step) {
    switch (by_) {
      case ProfileGrouping::kernel:
        return named_group(labels_(step.kernel, no_kernel_label), [&](GroupKey& key) {
          key.kernel = labels_(step.kernel, no_kernel_label);
        });
      case ProfileGrouping::operation:
        return named_group(labels_(step.operation, no_operation_label), [&](GroupKey& key) {
          key.operation = labels_(step.operation, no_operation_label);
        });
      case ProfileGrouping::kind:
        return numbered_group(static_cast<std::uint64_t>(step.kind),
                              [&](GroupKey& key) { key.kind = enumerant_code(step.kind); });
      case ProfileGrouping::tile:
        return numbered_group(physical_tile, [&](GroupKey& key) { key.tile = physical_tile; });
      case ProfileGrouping::step:
        break;
    }
    return numbered_group((std::uint64_t{physical_tile} << 32) | step.local_index,
                          [&](GroupKey& key) {
                            key = {physical_tile, step.local_index, enumerant_code(step.kind),
                                   step.operation, step.kernel};
                          });
  }

  template <class Describe>
  std::uint64_t named_group(std::string_view name, Describe&& describe) {
    if (const auto found = group_of_name_.find(name); found != group_of_name_.end()) {
      return found->second;
    }
    describe(groups_.emplace_back());
    return group_of_name_.emplace(std::string(name), groups_.size() - 1).first->second;
  }

  template <class Describe>
  std::uint64_t numbered_group(std::uint64_t number, Describe&& describe) {
    const auto [found, added] = group_of_number_.try_emplace(number, groups_.size());
    if (added) describe(groups_.emplace_back());
    return found->second;
  }

  ProfileGrouping by_;
  int significant_bits_;
  NameLabels labels_;
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> group_of_name_;
  std::unordered_map<std::uint64_t, std::uint64_t> group_of_number_;
  std::vector<GroupKey> groups_;
  std::unordered_map<std::uint64_t, std::size_t> row_of_;  // (group << 32) | bucket
  std::vector<Bucket> buckets_;
};

}  // namespace

void bind_cycle_histogram(py::module_&) {
  auto reader = class_of<OpenedReport>();
  def_method(
      reader, "_cycle_histogram",
      {"ProfileReportReader._cycle_histogram", {"first_tile", "stop_tile", "by", "bits"}, 4},
      [](const OpenedReport& self, const Arguments& arguments) {
        const std::size_t count = self.reader->tile_count();
        const std::size_t stop =
            std::min(count, integer_from<std::size_t>(arguments[1], arguments.what(1)));
        const std::size_t first =
            std::min(stop, integer_from<std::size_t>(arguments[0], arguments.what(0)));
        const auto by = grouping_named(py::cast<std::string>(arguments[2]));
        if (!by) throw py::value_error("by must be kernel, operation, kind, tile or step");
        // A bucket keeps at most a value's 32 bits; fewer than one would shift past them.
        const auto bits = integer_from<int>(arguments[3], arguments.what(3));
        if (bits < 1 || bits > 32) throw py::value_error("bits must be from 1 to 32");
        CycleHistogram histogram(*by, bits);
        self.each_tile(
            first, stop, [&](const TileProfile& tile) { histogram.add(tile); },
            TileFields::without_step_lists);
        return histogram.frame();
      },
      "The cycles of tiles [first_tile, stop_tile) per group `by` and per bucket of values with "
      "`bits` significant bits: the key columns, then bucket (its lowest value), count, sum, min "
      "and max. For the fleet's tables; not a stable interface.");
}

}  // namespace quv_package::python
