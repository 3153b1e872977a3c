#include "quv_package/profile_summary.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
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

// Names keyed by view into the tile's records, which outlive the map.
using NameTallies = std::unordered_map<std::string_view, CycleTally>;

std::vector<NamedTally> costliest(const NameTallies& tallies, std::uint64_t tile_cycles,
                                  std::size_t top) {
  // Ranked as views into the map, so that only the rows kept copy their name and the result holds
  // no room for the rows dropped: a summary of every tile of a report stays small.
  using Entry = const NameTallies::value_type*;
  std::vector<Entry> ranked;
  ranked.reserve(tallies.size());
  for (const auto& entry : tallies) ranked.push_back(&entry);
  const auto by_cost = [](Entry a, Entry b) {
    return ranks_before(a->second.cycles, a->first, b->second.cycles, b->first);
  };
  const std::size_t kept = std::min(top, ranked.size());
  std::ranges::partial_sort(ranked, ranked.begin() + static_cast<std::ptrdiff_t>(kept), by_cost);
  std::vector<NamedTally> rows;
  rows.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    rows.push_back(NamedTally{.name = std::string(ranked[i]->first), .tally = ranked[i]->second});
    rows.back().tally.share = share_of(rows.back().tally.cycles, tile_cycles);
  }
  return rows;
}

TileSummary summarize_tile(const TileProfile& tile, std::uint64_t clock_hz, std::size_t top) {
  TileSummary summary{.physical_tile = tile.physical_tile, .steps = tile.samples.size()};
  std::array<CycleTally, Describe<StepKind>::enumerants.size()> kinds{};
  NameTallies kernels;
  NameTallies operations;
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
  for (const auto& tile : report.tiles) {
    summaries.push_back(summarize_tile(tile, report.clock_hz, top));
  }
  return summaries;
}

std::expected<std::vector<TileSummary>, PackageError> summarize_profile(ProfileReportReader& report,
                                                                        std::size_t top) {
  std::vector<TileSummary> summaries;
  summaries.reserve(report.tile_count());
  auto read = report.for_each_tile([&](const TileProfile& tile) {
    summaries.push_back(summarize_tile(tile, report.clock_hz(), top));
  });
  if (!read) return std::unexpected(std::move(read).error());
  return summaries;
}

}  // namespace quv_package
