#include "quv_package/profile_groups.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <numeric>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "quv_package/fields.hpp"
#include "quv_package/profile_summary.hpp"

namespace quv_package {
namespace {

// What tells one group from another: a name, or a number.
struct GroupKey {
  std::uint64_t number = 0;
  std::string_view name{};

  bool operator==(const GroupKey&) const = default;
};

bool groups_by_name(ProfileGrouping by) {
  return by == ProfileGrouping::kernel || by == ProfileGrouping::operation;
}

GroupKey key_of(std::uint32_t tile, const ProfileStep& step, ProfileGrouping by) {
  switch (by) {
    case ProfileGrouping::kernel:
      return {.name = step.kernel};
    case ProfileGrouping::operation:
      return {.name = step.operation};
    case ProfileGrouping::kind:
      return {.number = static_cast<std::uint64_t>(step.kind)};
    case ProfileGrouping::tile:
      return {.number = tile};
    case ProfileGrouping::step:
      return {.number = (std::uint64_t{tile} << 32U) | step.local_index};
  }
  return {};
}

// The key of a group as `group_of` made it: its name views the group's own copy.
GroupKey key_of(const ProfileGroup& group, ProfileGrouping by) {
  switch (by) {
    case ProfileGrouping::kernel:
      return {.name = group.kernel};
    case ProfileGrouping::operation:
      return {.name = group.operation};
    case ProfileGrouping::kind:
      return {.number = static_cast<std::uint64_t>(group.kind)};
    case ProfileGrouping::tile:
      return {.number = group.physical_tile};
    case ProfileGrouping::step:
      return {.number = (std::uint64_t{group.physical_tile} << 32U) | group.local_index};
  }
  return {};
}

ProfileGroup group_of(std::uint32_t tile, const ProfileStep& step, ProfileGrouping by) {
  switch (by) {
    case ProfileGrouping::kernel:
      return {.kernel = step.kernel};
    case ProfileGrouping::operation:
      return {.operation = step.operation};
    case ProfileGrouping::kind:
      return {.kind = step.kind};
    case ProfileGrouping::tile:
      return {.physical_tile = tile};
    case ProfileGrouping::step:
      return {.physical_tile = tile,
              .local_index = step.local_index,
              .kind = step.kind,
              .operation = step.operation,
              .kernel = step.kernel};
  }
  return {};
}

// The order of groups whose costs are equal.
bool group_before(const ProfileGroup& a, const ProfileGroup& b, ProfileGrouping by) {
  switch (by) {
    case ProfileGrouping::kernel:
      return a.kernel < b.kernel;
    case ProfileGrouping::operation:
      return a.operation < b.operation;
    case ProfileGrouping::kind:
      return a.kind < b.kind;
    case ProfileGrouping::tile:
      return a.physical_tile < b.physical_tile;
    case ProfileGrouping::step:
      return std::pair(a.physical_tile, a.local_index) < std::pair(b.physical_tile, b.local_index);
  }
  return false;
}

// The groups of the samples seen so far, numbered in order of first appearance. Keys view the
// groups' own copies of the names, so the samples' records may be reused for the next tile. Names
// and numbers have maps of their own, so that a number is hashed as an integer.
class Grouping {
 public:
  explicit Grouping(ProfileGrouping by) : by_(by) {}

  // The number of the group of `step` on `tile`, a new one for a step unlike any before.
  std::size_t number(std::uint32_t tile, const ProfileStep& step) {
    const GroupKey key = key_of(tile, step, by_);
    // Consecutive samples often share their group (always, by tile): skip the lookup then.
    if (!groups_.empty() && key == last_key_) return last_number_;
    if (groups_by_name(by_)) {
      auto found = by_name_.find(key.name);
      if (found == by_name_.end()) {
        const std::string_view name = add(tile, step).name;
        found = by_name_.emplace(name, size() - 1).first;
      }
      last_key_ = {.name = found->first};
      last_number_ = found->second;
    } else {
      const auto [found, added] = by_number_.try_emplace(key.number, size());
      if (added) add(tile, step);
      last_key_ = key;
      last_number_ = found->second;
    }
    return last_number_;
  }

  [[nodiscard]] std::size_t size() const noexcept { return groups_.size(); }
  [[nodiscard]] ProfileGroup& group(std::size_t number) { return groups_[number]; }

 private:
  // The key of the new group of `step`, viewing its own copy of the name.
  GroupKey add(std::uint32_t tile, const ProfileStep& step) {
    return key_of(groups_.emplace_back(group_of(tile, step, by_)), by_);
  }

  ProfileGrouping by_;
  std::unordered_map<std::string_view, std::size_t> by_name_;
  std::unordered_map<std::uint64_t, std::size_t> by_number_;
  std::deque<ProfileGroup> groups_;  // a deque never moves the names the keys view
  GroupKey last_key_{};
  std::size_t last_number_ = 0;
};

using Read = std::expected<void, PackageError>;

// Calls `visit(const TileProfile&)` for every tile of `report`; cannot fail.
auto tiles_of(const ProfileReport& report) {
  return [&report](const auto& visit) -> Read {
    for (const auto& tile : report.tiles) visit(tile);
    return {};
  };
}

// ... of a report read a tile at a time.
auto tiles_of(ProfileReportReader& report) {
  return [&report](const auto& visit) { return report.for_each_tile(visit); };
}

// Calls `visit(group number, cycles)` for every sample of the tiles that `each_tile` visits.
template <class EachTile, class Visit>
Read for_each_grouped_sample(EachTile&& each_tile, Grouping& grouping, Visit&& visit) {
  return each_tile([&](const TileProfile& tile) {
    for (const auto& sample : tile.samples) {
      visit(grouping.number(tile.physical_tile, sample.step), sample_cycles(sample));
    }
  });
}

// The q-quantile of `values` (not empty), interpolating linearly between the closest ranks.
// Reorders `values`.
double quantile(std::span<std::uint32_t> values, double q) {
  const double position = q * static_cast<double>(values.size() - 1);
  const auto lower = static_cast<std::size_t>(position);
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(lower);
  std::ranges::nth_element(values, nth);
  const double low = *nth;
  if (lower + 1 == values.size()) return low;
  const double high = *std::min_element(nth + 1, values.end());
  return low + (high - low) * (position - static_cast<double>(lower));
}

template <class Row, class Cost>
void order_costliest_first(std::vector<Row>& rows, ProfileGrouping by, Cost cost) {
  // Small entries are ordered, then the rows moved into place: a row is large and far from the
  // next, an entry is neither. Groups of numbers are ordered by their key's number; names are
  // compared in the rows.
  struct Entry {
    std::uint64_t cost;
    std::uint64_t number;
    std::size_t position;
  };
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (std::size_t position = 0; position < rows.size(); ++position) {
    entries.push_back({.cost = cost(rows[position]),
                       .number = key_of(rows[position].group, by).number,
                       .position = position});
  }
  std::ranges::sort(entries, [&](const Entry& a, const Entry& b) {
    if (a.cost != b.cost) return a.cost > b.cost;
    if (!groups_by_name(by)) return a.number < b.number;
    return group_before(rows[a.position].group, rows[b.position].group, by);
  });
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].position;
  entries = {};
  // Each cycle of the permutation in place: row `order[i]` goes to `i`.
  for (std::size_t start = 0; start < rows.size(); ++start) {
    if (order[start] == start) continue;
    Row held = std::move(rows[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      rows[at] = std::move(rows[from]);
      order[at] = at;
      at = from;
    }
    rows[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace

std::string_view grouping_name(ProfileGrouping by) noexcept {
  return enumerant_name(by).value_or("kernel");
}

std::optional<ProfileGrouping> grouping_named(std::string_view name) noexcept {
  return enumerant_from_name<ProfileGrouping>(name);
}

bool label_is_quoted(std::string_view name) noexcept {
  return name.starts_with('(') || name.starts_with('"');
}

std::string name_label(std::string_view name, std::string_view unnamed) {
  if (name.empty()) return std::string(unnamed);
  if (label_is_quoted(name)) return fmt::format("\"{}\"", name);
  return std::string(name);
}

std::string group_label(const ProfileGroup& group, ProfileGrouping by) {
  switch (by) {
    case ProfileGrouping::kernel:
      return name_label(group.kernel, no_kernel_label);
    case ProfileGrouping::operation:
      return name_label(group.operation, no_operation_label);
    case ProfileGrouping::kind:
      return std::string(enumerant_name(group.kind).value_or("?"));
    case ProfileGrouping::tile:
      return fmt::format("tile {}", group.physical_tile);
    case ProfileGrouping::step:
      return fmt::format("tile {} step {}", group.physical_tile, group.local_index);
  }
  return {};
}

namespace {

template <class EachTile>
std::expected<std::vector<GroupStatistics>, PackageError> statistics_of(EachTile&& each_tile,
                                                                        ProfileGrouping by) {
  Grouping grouping(by);
  // Each sample's group and cycles in report order, then the cycles gathered group by group: two
  // lists for all groups, where a list per group costs an allocation per group.
  std::vector<std::size_t> group_of_sample;
  std::vector<std::uint32_t> cycles;
  std::uint64_t total = 0;
  auto read = for_each_grouped_sample(each_tile, grouping,
                                      [&](std::size_t group, std::uint32_t sample_cycles) {
                                        group_of_sample.push_back(group);
                                        cycles.push_back(sample_cycles);
                                        total += sample_cycles;
                                      });
  if (!read) return std::unexpected(std::move(read).error());

  // Where each group's cycles begin in `gathered`, and one past the last group's end.
  std::vector<std::size_t> begin(grouping.size() + 1, 0);
  for (const auto group : group_of_sample) ++begin[group + 1];
  std::partial_sum(begin.begin(), begin.end(), begin.begin());
  std::vector<std::uint32_t> gathered(cycles.size());
  {
    auto next = begin;
    for (std::size_t i = 0; i < cycles.size(); ++i)
      gathered[next[group_of_sample[i]]++] = cycles[i];
  }

  std::vector<GroupStatistics> rows;
  rows.reserve(grouping.size());
  for (std::size_t group = 0; group < grouping.size(); ++group) {
    const std::span values(gathered.begin() + static_cast<std::ptrdiff_t>(begin[group]),
                           gathered.begin() + static_cast<std::ptrdiff_t>(begin[group + 1]));
    GroupStatistics row{.group = std::move(grouping.group(group)), .count = values.size()};
    for (const auto value : values) row.sum += value;
    row.mean = static_cast<double>(row.sum) / static_cast<double>(row.count);
    const auto [min, max] = std::ranges::minmax(values);
    row.min = min;
    row.max = max;
    row.p50 = quantile(values, 0.5);
    row.p90 = quantile(values, 0.9);
    row.share = total == 0 ? 0.0 : static_cast<double>(row.sum) / static_cast<double>(total);
    rows.push_back(std::move(row));
  }
  order_costliest_first(rows, by, [](const GroupStatistics& row) { return row.sum; });
  return rows;
}

template <class EachTileA, class EachTileB>
std::expected<std::vector<GroupComparison>, PackageError> comparisons_of(EachTileA&& a,
                                                                         EachTileB&& b,
                                                                         ProfileGrouping by) {
  Grouping grouping(by);
  std::vector<GroupComparison> rows;
  const auto row = [&](std::size_t group) -> GroupComparison& {
    if (group == rows.size()) rows.emplace_back();
    return rows[group];
  };
  auto read = for_each_grouped_sample(a, grouping, [&](std::size_t group, std::uint32_t cycles) {
    auto& counted = row(group);
    ++counted.steps_a;
    counted.cycles_a += cycles;
  });
  if (read) {
    read = for_each_grouped_sample(b, grouping, [&](std::size_t group, std::uint32_t cycles) {
      auto& counted = row(group);
      ++counted.steps_b;
      counted.cycles_b += cycles;
    });
  }
  if (!read) return std::unexpected(std::move(read).error());
  for (std::size_t group = 0; group < rows.size(); ++group) {
    auto& compared = rows[group];
    compared.group = std::move(grouping.group(group));
    compared.delta =
        static_cast<std::int64_t>(compared.cycles_b) - static_cast<std::int64_t>(compared.cycles_a);
    if (compared.cycles_a != 0) {
      compared.ratio =
          static_cast<double>(compared.cycles_b) / static_cast<double>(compared.cycles_a);
    }
  }
  order_costliest_first(rows, by, [](const GroupComparison& compared) {
    return compared.delta < 0 ? 0 - static_cast<std::uint64_t>(compared.delta)
                              : static_cast<std::uint64_t>(compared.delta);
  });
  return rows;
}

}  // namespace

std::vector<GroupStatistics> group_statistics(const ProfileReport& report, ProfileGrouping by) {
  return *statistics_of(tiles_of(report), by);
}

std::expected<std::vector<GroupStatistics>, PackageError> group_statistics(
    ProfileReportReader& report, ProfileGrouping by) {
  return statistics_of(tiles_of(report), by);
}

std::vector<GroupComparison> compare_profiles(const ProfileReport& a, const ProfileReport& b,
                                              ProfileGrouping by) {
  return *comparisons_of(tiles_of(a), tiles_of(b), by);
}

std::expected<std::vector<GroupComparison>, PackageError> compare_profiles(ProfileReportReader& a,
                                                                           ProfileReportReader& b,
                                                                           ProfileGrouping by) {
  // Once read, `a`'s pages go back to the system (where it owns its file), so that the comparison
  // holds one report at a time.
  const auto tiles_of_a_then_release = [&a](const auto& visit) {
    auto read = a.for_each_tile(visit);
    a.release_pages();
    return read;
  };
  return comparisons_of(tiles_of_a_then_release, tiles_of(b), by);
}

}  // namespace quv_package
