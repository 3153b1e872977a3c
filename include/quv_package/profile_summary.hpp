// How many cycles each tile of a profile report spent, by step kind, kernel and operation (what
// `quvpkg profile show` and Python show); an end below its start is one wrap of the 32-bit counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"

namespace quv_package {

// Cycles from the sample's start to its end, modulo 2^32 (end + 2^32 - start when it wrapped).
[[nodiscard]] constexpr std::uint32_t sample_cycles(const CycleSample& sample) noexcept {
  return sample.end_cycle - sample.start_cycle;  // unsigned arithmetic is modulo 2^32
}

// For each sample of `tile`, the cycles from the tile's first start to the sample's start: the
// sum of the wrap-aware differences between consecutive starts. One pass, one allocation.
[[nodiscard]] std::vector<std::uint64_t> sample_start_offsets(const TileProfile& tile);

// Steps and cycles of one group of samples (one kind, kernel or operation of a tile).
struct CycleTally {
  std::size_t steps = 0;
  std::uint64_t cycles = 0;
  // `cycles` over the tile's cycles; 0 for a tile without cycles.
  double share = 0.0;

  bool operator==(const CycleTally&) const = default;
};

struct KindTally {
  StepKind kind = StepKind::Exchange;
  CycleTally tally{};

  bool operator==(const KindTally&) const = default;
};

// A kernel or an operation; an empty name groups the steps that have none.
struct NamedTally {
  std::string name{};
  CycleTally tally{};

  bool operator==(const NamedTally&) const = default;
};

// Every group in a summary rather than the costliest few.
inline constexpr std::size_t all_groups = std::numeric_limits<std::size_t>::max();

struct TileSummary {
  std::uint32_t physical_tile = 0;
  std::size_t steps = 0;
  std::uint64_t cycles = 0;
  // `cycles` at the report's clock; absent when the clock is 0 Hz.
  std::optional<double> seconds{};
  // The kinds that occur, in the order of `StepKind`.
  std::vector<KindTally> kinds{};
  // Costliest first, ties by name; at most the requested number.
  std::vector<NamedTally> kernels{};
  std::vector<NamedTally> operations{};

  bool operator==(const TileSummary&) const = default;
};

// One summary per tile, in report order, each listing at most `top` kernels and `top`
// operations. Linear in the samples apart from sorting each tile's distinct names.
[[nodiscard]] std::vector<TileSummary> summarize_profile(const ProfileReport& report,
                                                         std::size_t top = all_groups);
// The same of a report read from its first tile, one tile's records at a time; fails with the
// reader's failure.
[[nodiscard]] std::expected<std::vector<TileSummary>, PackageError> summarize_profile(
    ProfileReportReader& report, std::size_t top = all_groups);

}  // namespace quv_package
