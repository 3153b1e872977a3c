#include "quv_package/profile_summary.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "queries/group_order.hpp"
#include "quv_package/fields.hpp"

namespace quv_package {
namespace {

double share_of(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

void count(CycleTally& tally, std::uint32_t cycles) {
  ++tally.steps;
  tally.cycles += cycles;
}

// Cycles by name, keyed by view into the tile's records, which outlive the tallies. Open
// addressing in one array that keeps its room from tile to tile: once a tile had as many names, the
// next one allocates nothing, where a map made a node per name of every tile.
class NameTallies {
 public:
  struct Slot {
    std::string_view name;
    CycleTally tally{};
    bool used = false;
  };

  void clear() {
    for (const std::size_t index : used_) slots_[index] = Slot{};
    used_.clear();
  }

  CycleTally& operator[](std::string_view name) {
    // At most half full, so that a probe ends soon.
    if (2 * (used_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = std::hash<std::string_view>{}(name)&mask;;
         index = (index + 1) & mask) {
      Slot& slot = slots_[index];
      if (!slot.used) {
        slot = Slot{.name = name, .tally = {}, .used = true};
        used_.push_back(index);
        return slot.tally;
      }
      if (slot.name == name) return slot.tally;
    }
  }

  // The filled slots, in the order their names came.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const std::size_t index : used_) visit(slots_[index]);
  }
  [[nodiscard]] std::size_t size() const noexcept { return used_.size(); }

 private:
  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    std::vector<std::size_t> order = std::exchange(used_, {});
    used_.reserve(order.size());
    for (const std::size_t index : order) operator[](old[index].name) = old[index].tally;
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> used_;
};

std::vector<NamedTally> costliest(const NameTallies& tallies, std::uint64_t tile_cycles,
                                  std::size_t top) {
  // Ranked as pointers to the slots, so that only the rows kept copy their name and the result
  // holds no room for the rows dropped: a summary of every tile of a report stays small.
  using Entry = const NameTallies::Slot*;
  std::vector<Entry> ranked;
  ranked.reserve(tallies.size());
  tallies.for_each([&](const NameTallies::Slot& slot) { ranked.push_back(&slot); });
  const auto by_cost = [](Entry a, Entry b) {
    return ranks_before(a->tally.cycles, a->name, b->tally.cycles, b->name);
  };
  const std::size_t kept = std::min(top, ranked.size());
  std::ranges::partial_sort(ranked, ranked.begin() + static_cast<std::ptrdiff_t>(kept), by_cost);
  std::vector<NamedTally> rows;
  rows.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    rows.push_back(NamedTally{.name = std::string(ranked[i]->name), .tally = ranked[i]->tally});
    rows.back().tally.share = share_of(rows.back().tally.cycles, tile_cycles);
  }
  return rows;
}

// What summarising a tile reuses for the next one.
struct TallyScratch {
  NameTallies kernels;
  NameTallies operations;
};

TileSummary summarize_tile(const TileProfile& tile, std::uint64_t clock_hz, std::size_t top,
                           TallyScratch& scratch) {
  TileSummary summary{.physical_tile = tile.physical_tile, .steps = tile.samples.size()};
  std::array<CycleTally, Describe<StepKind>::enumerants.size()> kinds{};
  NameTallies& kernels = scratch.kernels;
  NameTallies& operations = scratch.operations;
  kernels.clear();
  operations.clear();
  for (const auto& sample : tile.samples) {
    const std::uint32_t cycles = sample_cycles(sample);
    summary.cycles += cycles;
    // Kinds outside the enumeration cannot be read or built through the codec, but a caller's
    // record may hold one; it still counts towards the tile, just in no kind row.
    const auto kind = static_cast<std::size_t>(sample.step.kind);
    if (kind < kinds.size()) count(kinds[kind], cycles);
    count(kernels[sample.step.kernel], cycles);
    count(operations[sample.step.operation], cycles);
  }
  if (clock_hz != 0) {
    summary.seconds = static_cast<double>(summary.cycles) / static_cast<double>(clock_hz);
  }
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    if (kinds[kind].steps == 0) continue;
    kinds[kind].share = share_of(kinds[kind].cycles, summary.cycles);
    summary.kinds.push_back(KindTally{.kind = static_cast<StepKind>(kind), .tally = kinds[kind]});
  }
  summary.kernels = costliest(kernels, summary.cycles, top);
  summary.operations = costliest(operations, summary.cycles, top);
  return summary;
}

}  // namespace

std::vector<std::uint64_t> sample_start_offsets(const TileProfile& tile) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(tile.samples.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < tile.samples.size(); ++i) {
    if (i > 0) {
      offset +=
          static_cast<std::uint32_t>(tile.samples[i].start_cycle - tile.samples[i - 1].start_cycle);
    }
    offsets.push_back(offset);
  }
  return offsets;
}

std::vector<TileSummary> summarize_profile(const ProfileReport& report, std::size_t top) {
  std::vector<TileSummary> summaries;
  summaries.reserve(report.tiles.size());
  TallyScratch scratch;
  for (const auto& tile : report.tiles) {
    summaries.push_back(summarize_tile(tile, report.clock_hz, top, scratch));
  }
  return summaries;
}

std::expected<std::vector<TileSummary>, PackageError> summarize_profile(ProfileReportReader& report,
                                                                        std::size_t top) {
  std::vector<TileSummary> summaries;
  summaries.reserve(report.tile_count());
  TallyScratch scratch;
  // A summary looks at no step's metadata or exchange activities.
  auto read = report.for_each_tile(
      [&](const TileProfile& tile) {
        summaries.push_back(summarize_tile(tile, report.clock_hz(), top, scratch));
      },
      TileFields::without_step_lists);
  if (!read) return std::unexpected(std::move(read).error());
  return summaries;
}

}  // namespace quv_package
