#include "quv_package/profile_groups.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "queries/group_order.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/profile_summary.hpp"

namespace quv_package {
namespace {

bool groups_by_name(ProfileGrouping by) {
  return by == ProfileGrouping::kernel || by == ProfileGrouping::operation;
}

// What tells apart groups of numbers: the kind, the tile, or the tile and the step's index.
std::uint64_t number_key(std::uint32_t tile, std::uint32_t local_index, StepKind kind,
                         ProfileGrouping by) {
  switch (by) {
    case ProfileGrouping::kind:
      return static_cast<std::uint64_t>(kind);
    case ProfileGrouping::tile:
      return tile;
    case ProfileGrouping::step:
      return (std::uint64_t{tile} << 32U) | local_index;
    case ProfileGrouping::kernel:
    case ProfileGrouping::operation:
      break;
  }
  return 0;
}

// A bijection that spreads neighbouring numbers over the table (the finaliser of splitmix64):
// equal hashes mean equal numbers.
std::uint64_t spread(std::uint64_t number) {
  number = (number ^ (number >> 30U)) * 0xBF58476D1CE4E5B9U;
  number = (number ^ (number >> 27U)) * 0x94D049BB133111EBU;
  return number ^ (number >> 31U);
}

constexpr std::uint32_t no_number = 0xFFFFFFFFU;

// Numbers of keys, looked up by each key's hash in one open-addressed array: no allocation per
// key, where a node-based map makes one.
class KeyNumbers {
 public:
  // The number of the key of `hash`, where `same(number)` tells whether a number's key is the
  // one looked up; `no_number` for a key not added.
  template <class Same>
  [[nodiscard]] std::uint32_t find(std::uint64_t hash, const Same& same) const {
    if (slots_.empty()) return no_number;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.number == no_number) return no_number;
      if (slot.hash == hash && same(slot.number)) return slot.number;
    }
  }

  // Gives the key of `hash`, which `find` did not find, `number`.
  void add(std::uint64_t hash, std::uint32_t number) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    place(hash, number);
    ++count_;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = no_number;
  };

  void place(std::uint64_t hash, std::uint32_t number) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].number != no_number) at = (at + 1) & mask;
    slots_[at] = {.hash = hash, .number = number};
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.number != no_number) place(slot.hash, slot.number);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Each distinct kernel or operation name once, numbered in order of first appearance after the
// empty name (0).
class NameNumbers {
 public:
  NameNumbers() { number(""); }

  std::uint32_t number(std::string_view name) {
    // A few names recur in every tile: a small table indexed by a name's length and last bytes
    // finds them with one comparison, where hashing reads the whole name.
    std::uint32_t& recent = recent_[recent_slot(name)];
    if (recent != no_number && names_[recent] == name) return recent;
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    recent = numbers_.find(hash, [&](std::uint32_t number) { return names_[number] == name; });
    if (recent != no_number) return recent;
    names_.emplace_back(name);
    recent = static_cast<std::uint32_t>(names_.size() - 1);
    numbers_.add(hash, recent);
    return recent;
  }

  [[nodiscard]] const std::string& operator[](std::uint32_t number) const { return names_[number]; }
  [[nodiscard]] std::vector<std::string> take() && { return std::move(names_); }

 private:
  static std::size_t recent_slot(std::string_view name) {
    std::uint64_t tail = 0;
    const std::size_t bytes = std::min(name.size(), sizeof tail);
    if (bytes != 0) std::memcpy(&tail, name.data() + name.size() - bytes, bytes);
    return spread(tail ^ name.size()) % recent_count;
  }

  static constexpr std::size_t recent_count = 64;
  std::array<std::uint32_t, recent_count> recent_ = [] {
    std::array<std::uint32_t, recent_count> empty{};
    empty.fill(no_number);
    return empty;
  }();
  KeyNumbers numbers_;
  std::vector<std::string> names_;
};

// The group of each local index of one tile's steps, for indices as dense as a plan's
// (0, 1, 2, ...): an array access per sample where a hash lookup misses the cache.
struct TileSteps {
  std::vector<std::uint32_t> group_of_index;
  std::size_t samples = 0;

  // Whether index `index` is kept here: below twice the samples seen so far and a margin, so that
  // the arrays stay in proportion to the samples whatever the indices.
  [[nodiscard]] bool keeps(std::uint32_t index) const { return index < 2 * samples + 64; }
};

// The groups of the samples seen so far, numbered in order of first appearance. Groups hold
// numbers, names are kept once each, so the samples' records may be reused for the next tile.
class Grouping {
 public:
  // By step, `known_samples` groups at most, and most often as many.
  Grouping(ProfileGrouping by, std::size_t known_samples) : by_(by) {
    if (by == ProfileGrouping::step) groups_.reserve(known_samples);
  }

  // The number of the group of `step` on `tile`, a new one for a step unlike any before.
  std::uint32_t number(std::uint32_t tile, const ProfileStep& step) {
    if (groups_by_name(by_)) {
      const std::string_view name = by_ == ProfileGrouping::kernel ? step.kernel : step.operation;
      // Consecutive samples often share their group: skip the lookup then.
      if (!groups_.empty() && name == names_[static_cast<std::uint32_t>(last_key_)]) {
        return last_number_;
      }
      const std::uint32_t named = names_.number(name);
      if (named >= group_of_name_.size()) group_of_name_.resize(named + 1, no_number);
      if (group_of_name_[named] == no_number) {
        group_of_name_[named] = static_cast<std::uint32_t>(groups_.size());
        groups_.push_back(by_ == ProfileGrouping::kernel ? NumberedGroup{.kernel = named}
                                                         : NumberedGroup{.operation = named});
      }
      last_key_ = named;
      last_number_ = group_of_name_[named];
      return last_number_;
    }
    const std::uint64_t key = number_key(tile, step.local_index, step.kind, by_);
    // Always so by tile.
    if (!groups_.empty() && key == last_key_) return last_number_;
    last_key_ = key;
    last_number_ =
        by_ == ProfileGrouping::step ? step_number(tile, step) : keyed_number(key, tile, step);
    return last_number_;
  }

  [[nodiscard]] std::size_t size() const noexcept { return groups_.size(); }
  [[nodiscard]] const NumberedGroup& group(std::size_t number) const { return groups_[number]; }

  // Each group's rank among groups of equal cost: names in their order, numbers by key.
  [[nodiscard]] std::vector<std::uint64_t> tie_ranks() const {
    std::vector<std::uint64_t> ranks(groups_.size());
    if (!groups_by_name(by_)) {
      for (std::size_t number = 0; number < groups_.size(); ++number) {
        const auto& group = groups_[number];
        ranks[number] = number_key(group.physical_tile, group.local_index, group.kind, by_);
      }
      return ranks;
    }
    const auto name_of = [&](std::size_t number) -> const std::string& {
      const auto& group = groups_[number];
      return names_[by_ == ProfileGrouping::kernel ? group.kernel : group.operation];
    };
    std::vector<std::size_t> by_name(groups_.size());
    std::iota(by_name.begin(), by_name.end(), std::size_t{0});
    std::ranges::sort(by_name,
                      [&](std::size_t a, std::size_t b) { return name_of(a) < name_of(b); });
    for (std::size_t rank = 0; rank < by_name.size(); ++rank) ranks[by_name[rank]] = rank;
    return ranks;
  }

  [[nodiscard]] std::vector<std::string> take_names() && { return std::move(names_).take(); }

 private:
  NumberedGroup group_of(std::uint32_t tile, const ProfileStep& step) {
    switch (by_) {
      case ProfileGrouping::kind:
        return {.kind = step.kind};
      case ProfileGrouping::tile:
        return {.physical_tile = tile};
      case ProfileGrouping::step:
        return {.physical_tile = tile,
                .local_index = step.local_index,
                .kind = step.kind,
                .operation = names_.number(step.operation),
                .kernel = names_.number(step.kernel)};
      case ProfileGrouping::kernel:
      case ProfileGrouping::operation:
        break;
    }
    return {};
  }

  // Equal hashes mean equal keys: `spread` is a bijection.
  static constexpr auto same_key = [](std::uint32_t) { return true; };

  std::uint32_t new_group(std::uint32_t tile, const ProfileStep& step) {
    groups_.push_back(group_of(tile, step));
    return static_cast<std::uint32_t>(groups_.size() - 1);
  }

  std::uint32_t keyed_number(std::uint64_t key, std::uint32_t tile, const ProfileStep& step) {
    const std::uint32_t found = keys_.find(spread(key), same_key);
    if (found != no_number) return found;
    const std::uint32_t number = new_group(tile, step);
    keys_.add(spread(key), number);
    return number;
  }

  // A step's group: from its tile's array, or from `keys_` for an index the array does not keep.
  // A step is looked for in both before it gets a group, so it has one wherever it was kept.
  std::uint32_t step_number(std::uint32_t tile, const ProfileStep& step) {
    if (steps_of_tile_ == no_number || tile != tile_of_steps_) {
      steps_of_tile_ = tile_numbers_.find(spread(tile), same_key);
      if (steps_of_tile_ == no_number) {
        tiles_.emplace_back();
        steps_of_tile_ = static_cast<std::uint32_t>(tiles_.size() - 1);
        tile_numbers_.add(spread(tile), steps_of_tile_);
      }
      tile_of_steps_ = tile;
    }
    TileSteps& steps = tiles_[steps_of_tile_];
    ++steps.samples;
    const std::uint32_t index = step.local_index;
    auto& groups = steps.group_of_index;
    if (index < groups.size() && groups[index] != no_number) return groups[index];
    const std::uint64_t key = number_key(tile, index, step.kind, by_);
    if (const std::uint32_t found = keys_.find(spread(key), same_key); found != no_number) {
      return found;
    }
    const std::uint32_t number = new_group(tile, step);
    if (steps.keeps(index)) {
      if (index >= groups.size()) groups.resize(std::size_t{index} + 1, no_number);
      groups[index] = number;
    } else {
      keys_.add(spread(key), number);
    }
    return number;
  }

  ProfileGrouping by_;
  NameNumbers names_;
  std::vector<std::uint32_t> group_of_name_;  // by name: the group of each name's number
  KeyNumbers keys_;                           // by number: the group of each key
  KeyNumbers tile_numbers_;                   // by step: each tile's place in `tiles_`
  std::vector<TileSteps> tiles_;
  std::uint32_t tile_of_steps_ = 0;  // the tile of `tiles_[steps_of_tile_]`
  std::uint32_t steps_of_tile_ = no_number;
  std::vector<NumberedGroup> groups_;
  std::uint64_t last_key_ = 0;  // a name's number, or a number key
  std::uint32_t last_number_ = 0;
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
  // Groups look at no step's metadata or exchange activities.
  return [&report](const auto& visit) {
    return report.for_each_tile(visit, TileFields::without_step_lists);
  };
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

// The numbers of the groups of `grouping`, whose costs `costs` lists in group order, costliest
// first; equal costs in group order. Small entries are sorted, so that rows are then built or
// moved once each in their final order.
std::vector<std::uint32_t> costliest_first(const std::vector<std::uint64_t>& costs,
                                           const Grouping& grouping) {
  struct Entry {
    std::uint64_t cost;
    std::uint64_t tie_rank;
    std::uint32_t number;
  };
  std::vector<Entry> entries;
  {
    const auto tie_ranks = grouping.tie_ranks();
    entries.reserve(costs.size());
    for (std::size_t number = 0; number < costs.size(); ++number) {
      entries.push_back({.cost = costs[number],
                         .tie_rank = tie_ranks[number],
                         .number = static_cast<std::uint32_t>(number)});
    }
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    return ranks_before(a.cost, a.tie_rank, b.cost, b.tie_rank);
  });
  std::vector<std::uint32_t> numbers;
  numbers.reserve(entries.size());
  for (const auto& entry : entries) numbers.push_back(entry.number);
  return numbers;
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

using NumberedStatistics = NumberedRows<GroupStatisticsOf<NumberedGroup>>;
using NumberedComparisons = NumberedRows<GroupComparisonOf<NumberedGroup>>;

template <class EachTile>
std::expected<NumberedStatistics, PackageError> statistics_of(EachTile&& each_tile,
                                                              ProfileGrouping by,
                                                              std::size_t known_samples) {
  Grouping grouping(by, known_samples);
  // Each sample's group and cycles in report order, then the cycles gathered group by group: two
  // lists for all groups, where a list per group costs an allocation per group.
  std::vector<std::uint32_t> group_of_sample;
  std::vector<std::uint32_t> cycles;
  group_of_sample.reserve(known_samples);
  cycles.reserve(known_samples);
  std::uint64_t total = 0;
  auto read = for_each_grouped_sample(each_tile, grouping,
                                      [&](std::uint32_t group, std::uint32_t sample_cycles) {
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
  group_of_sample = {};
  cycles = {};

  const auto values_of = [&](std::size_t group) {
    return std::span(gathered.begin() + static_cast<std::ptrdiff_t>(begin[group]),
                     gathered.begin() + static_cast<std::ptrdiff_t>(begin[group + 1]));
  };
  std::vector<std::uint64_t> sums(grouping.size(), 0);
  for (std::size_t group = 0; group < grouping.size(); ++group) {
    for (const auto value : values_of(group)) sums[group] += value;
  }

  // Rows are built in their order, each once.
  NumberedStatistics table;
  table.rows.reserve(grouping.size());
  for (const auto group : costliest_first(sums, grouping)) {
    const auto values = values_of(group);
    GroupStatisticsOf<NumberedGroup> row{
        .group = grouping.group(group), .count = values.size(), .sum = sums[group]};
    row.mean = static_cast<double>(row.sum) / static_cast<double>(row.count);
    const auto [min, max] = std::ranges::minmax(values);
    row.min = min;
    row.max = max;
    row.p50 = quantile(values, 0.5);
    row.p90 = quantile(values, 0.9);
    row.share = total == 0 ? 0.0 : static_cast<double>(row.sum) / static_cast<double>(total);
    table.rows.push_back(row);
  }
  table.names = std::move(grouping).take_names();
  return table;
}

template <class EachTileA, class EachTileB>
std::expected<NumberedComparisons, PackageError> comparisons_of(EachTileA&& a, EachTileB&& b,
                                                                ProfileGrouping by) {
  Grouping grouping(by, 0);
  NumberedComparisons table;
  auto& rows = table.rows;
  const auto row = [&](std::uint32_t group) -> GroupComparisonOf<NumberedGroup>& {
    if (group == rows.size()) rows.emplace_back();
    return rows[group];
  };
  auto read = for_each_grouped_sample(a, grouping, [&](std::uint32_t group, std::uint32_t cycles) {
    auto& counted = row(group);
    ++counted.steps_a;
    counted.cycles_a += cycles;
  });
  if (read) {
    read = for_each_grouped_sample(b, grouping, [&](std::uint32_t group, std::uint32_t cycles) {
      auto& counted = row(group);
      ++counted.steps_b;
      counted.cycles_b += cycles;
    });
  }
  if (!read) return std::unexpected(std::move(read).error());
  for (std::size_t group = 0; group < rows.size(); ++group) {
    auto& compared = rows[group];
    compared.group = grouping.group(group);
    compared.delta =
        static_cast<std::int64_t>(compared.cycles_b) - static_cast<std::int64_t>(compared.cycles_a);
    if (compared.cycles_a != 0) {
      compared.ratio =
          static_cast<double>(compared.cycles_b) / static_cast<double>(compared.cycles_a);
    }
  }
  std::vector<std::uint64_t> changes;
  changes.reserve(rows.size());
  for (const auto& compared : rows) {
    changes.push_back(compared.delta < 0 ? 0 - static_cast<std::uint64_t>(compared.delta)
                                         : static_cast<std::uint64_t>(compared.delta));
  }
  std::vector<GroupComparisonOf<NumberedGroup>> ordered;
  ordered.reserve(rows.size());
  for (const auto group : costliest_first(changes, grouping)) ordered.push_back(rows[group]);
  rows = std::move(ordered);
  table.names = std::move(grouping).take_names();
  return table;
}

ProfileGroup named(const NumberedGroup& group, const std::vector<std::string>& names) {
  return {.physical_tile = group.physical_tile,
          .local_index = group.local_index,
          .kind = group.kind,
          .operation = names[group.operation],
          .kernel = names[group.kernel]};
}

std::vector<GroupStatistics> named(const NumberedStatistics& table) {
  std::vector<GroupStatistics> rows;
  rows.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    rows.push_back({.group = named(row.group, table.names),
                    .count = row.count,
                    .sum = row.sum,
                    .mean = row.mean,
                    .min = row.min,
                    .p50 = row.p50,
                    .p90 = row.p90,
                    .max = row.max,
                    .share = row.share});
  }
  return rows;
}

std::vector<GroupComparison> named(const NumberedComparisons& table) {
  std::vector<GroupComparison> rows;
  rows.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    rows.push_back({.group = named(row.group, table.names),
                    .steps_a = row.steps_a,
                    .steps_b = row.steps_b,
                    .cycles_a = row.cycles_a,
                    .cycles_b = row.cycles_b,
                    .delta = row.delta,
                    .ratio = row.ratio});
  }
  return rows;
}

// `a`, read a tile at a time; once read, its pages go back to the system (where it owns its
// file), so that a comparison holds one report at a time.
auto tiles_of_then_release(ProfileReportReader& a) {
  return [&a](const auto& visit) {
    auto read = a.for_each_tile(visit, TileFields::without_step_lists);
    a.release_pages();
    return read;
  };
}

}  // namespace

NumberedStatistics numbered_group_statistics(const ProfileReport& report, ProfileGrouping by) {
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  return *statistics_of(tiles_of(report), by, samples);
}

std::expected<NumberedStatistics, PackageError> numbered_group_statistics(
    ProfileReportReader& report, ProfileGrouping by) {
  // The samples' count is known once every tile is read.
  return statistics_of(tiles_of(report), by, 0);
}

std::vector<GroupStatistics> group_statistics(const ProfileReport& report, ProfileGrouping by) {
  return named(numbered_group_statistics(report, by));
}

std::expected<std::vector<GroupStatistics>, PackageError> group_statistics(
    ProfileReportReader& report, ProfileGrouping by) {
  auto table = numbered_group_statistics(report, by);
  if (!table) return std::unexpected(std::move(table).error());
  return named(*table);
}

NumberedComparisons numbered_compare_profiles(const ProfileReport& a, const ProfileReport& b,
                                              ProfileGrouping by) {
  return *comparisons_of(tiles_of(a), tiles_of(b), by);
}

std::expected<NumberedComparisons, PackageError> numbered_compare_profiles(ProfileReportReader& a,
                                                                           ProfileReportReader& b,
                                                                           ProfileGrouping by) {
  return comparisons_of(tiles_of_then_release(a), tiles_of(b), by);
}

std::vector<GroupComparison> compare_profiles(const ProfileReport& a, const ProfileReport& b,
                                              ProfileGrouping by) {
  return named(numbered_compare_profiles(a, b, by));
}

std::expected<std::vector<GroupComparison>, PackageError> compare_profiles(ProfileReportReader& a,
                                                                           ProfileReportReader& b,
                                                                           ProfileGrouping by) {
  auto table = numbered_compare_profiles(a, b, by);
  if (!table) return std::unexpected(std::move(table).error());
  return named(*table);
}

}  // namespace quv_package
