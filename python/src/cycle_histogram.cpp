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
#include "group_columns.hpp"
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

struct Bucket {
  NumberedGroup group{};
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
          row_of_.try_emplace((group << 32) | lowest_of(cycles), buckets_.rows.size());
      if (added) buckets_.rows.push_back({groups_[group], lowest_of(cycles), 0, 0, cycles, cycles});
      auto& bucket = buckets_.rows[row->second];
      ++bucket.count;
      bucket.sum += cycles;
      bucket.min = std::min(bucket.min, cycles);
      bucket.max = std::max(bucket.max, cycles);
    }
  }

  // Columns: the grouping's key columns, then bucket, count, sum, min and max. Call with the GIL.
  py::object frame() {
    std::vector<std::int64_t> lowest, count, sum, min, max;
    for (const auto& bucket : buckets_.rows) {
      lowest.push_back(static_cast<std::int64_t>(bucket.lowest));
      count.push_back(static_cast<std::int64_t>(bucket.count));
      sum.push_back(static_cast<std::int64_t>(bucket.sum));
      min.push_back(bucket.min);
      max.push_back(bucket.max);
    }
    py::dict data;
    add_group_columns(data, buckets_, by_);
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
        return named_group(step.kernel, &NumberedGroup::kernel);
      case ProfileGrouping::operation:
        return named_group(step.operation, &NumberedGroup::operation);
      case ProfileGrouping::kind:
        return numbered_group(static_cast<std::uint64_t>(step.kind),
                              [&] { return NumberedGroup{.kind = step.kind}; });
      case ProfileGrouping::tile:
        return numbered_group(physical_tile,
                              [&] { return NumberedGroup{.physical_tile = physical_tile}; });
      case ProfileGrouping::step:
        break;
    }
    return numbered_group((std::uint64_t{physical_tile} << 32) | step.local_index, [&] {
      return NumberedGroup{.physical_tile = physical_tile,
                           .local_index = step.local_index,
                           .kind = step.kind,
                           .operation = name_number(step.operation),
                           .kernel = name_number(step.kernel)};
    });
  }

  // The name's position in `buckets_.names`, adding a name first met here.
  std::uint32_t name_number(std::string_view name) {
    if (const auto found = name_numbers_.find(name); found != name_numbers_.end()) {
      return found->second;
    }
    const auto number = static_cast<std::uint32_t>(buckets_.names.size());
    buckets_.names.emplace_back(name);
    name_numbers_.emplace(std::string(name), number);
    return number;
  }

  std::uint64_t named_group(std::string_view name, std::uint32_t NumberedGroup::*member) {
    const auto number = name_number(name);
    if (number >= group_of_name_.size()) group_of_name_.resize(number + 1, no_group);
    auto& group = group_of_name_[number];
    if (group == no_group) {
      group = groups_.size();
      groups_.emplace_back().*member = number;
    }
    return group;
  }

  template <class Describe>
  std::uint64_t numbered_group(std::uint64_t key, Describe&& describe) {
    const auto [found, added] = group_of_key_.try_emplace(key, groups_.size());
    if (added) groups_.push_back(describe());
    return found->second;
  }

  static constexpr std::uint64_t no_group = ~std::uint64_t{0};

  ProfileGrouping by_;
  int significant_bits_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> name_numbers_;
  std::vector<std::uint64_t> group_of_name_;  // by name: the group of each name's number
  std::unordered_map<std::uint64_t, std::uint64_t> group_of_key_;
  std::vector<NumberedGroup> groups_;
  std::unordered_map<std::uint64_t, std::size_t> row_of_;  // (group << 32) | bucket
  NumberedRows<Bucket> buckets_;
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
