// Turning the cycle counters of a profiled run into a profile report.
//
// The output "profile.cycles" holds one slice per profiled tile; a tile's slice is
// (steps + 1) little-endian 32-bit counters, where counter i starts step i and counter i + 1 ends
// it.
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quv_package/format.hpp"
#include "quv_package/records.hpp"
#include "support/checked_math.hpp"

namespace quv_package {
namespace {

using detail::checked_add;
using detail::checked_cast;

constexpr std::uint64_t counter_bytes = 4;

std::unexpected<PackageError> fail(std::string message) {
  return std::unexpected(PackageError::invalid(std::move(message)));
}

// The bytes of `output` that hold the counters of `plan`, read from `slice` of the binding whose
// image begins at `binding_base`. The size is checked before the range, so a slice of the wrong
// size is reported as such even when it would also lie outside the buffer.
std::expected<std::span<const std::uint8_t>, PackageError> counter_range(
    const TileProfilePlan& plan, const RegionSlice& slice, std::uint64_t binding_base,
    OutputBufferPart output) {
  const auto counters = checked_add(plan.steps.size(), std::size_t{1})
                            .and_then(checked_cast<std::uint64_t, std::size_t>);
  if (!counters) return fail("profile sample count overflow");
  const auto expected_size = detail::checked_mul(*counters, counter_bytes);
  if (!expected_size) return fail("profile sample size overflow");
  if (slice.size != *expected_size) {
    return fail(fmt::format("cycle profile slice for tile {} has size {}, expected {}",
                            plan.physical_tile, slice.size, *expected_size));
  }
  const auto start = checked_add(binding_base, slice.file_offset)
                         .and_then(checked_cast<std::size_t, std::uint64_t>);
  if (!start) return fail("profile output offset overflow");
  const auto size = checked_cast<std::size_t>(slice.size);
  if (!size) return fail("profile output size exceeds usize");
  const auto end = checked_add(*start, *size);
  if (!end) return fail("profile output range overflow");
  // Positions within the part; a part from byte 0 is the whole buffer.
  if (*start < output.offset || *end - output.offset > output.bytes.size()) {
    return fail("profile binding exceeds runtime output");
  }
  return output.bytes.subspan(static_cast<std::size_t>(*start - output.offset), *size);
}

std::vector<std::uint32_t> decode_counters(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> counters;
  counters.reserve(bytes.size() / counter_bytes);
  for (std::size_t at = 0; at + counter_bytes <= bytes.size(); at += counter_bytes) {
    counters.push_back(static_cast<std::uint32_t>(bytes[at]) |
                       static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                       static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                       static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  }
  return counters;
}

// Step i runs from counter i to counter i + 1; the values are copied as they are, so an end below
// its start (a wrapped counter) stays that way.
TileProfile tile_profile(const TileProfilePlan& plan, const std::vector<std::uint32_t>& counters) {
  TileProfile profile{.physical_tile = plan.physical_tile, .samples = {}};
  profile.samples.reserve(plan.steps.size());
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    profile.samples.push_back(CycleSample{
        .step = plan.steps[i], .start_cycle = counters[i], .end_cycle = counters[i + 1]});
  }
  return profile;
}

}  // namespace

std::expected<ProfileReport, PackageError> Application::profile_report(
    std::span<const std::uint8_t> output, std::uint64_t clock_hz) const {
  return profile_report(OutputBufferPart{.offset = 0, .bytes = output}, clock_hz);
}

std::expected<ProfileReport, PackageError> Application::profile_report(
    OutputBufferPart output, std::uint64_t clock_hz) const {
  const auto located = output_binding(profile_cycles_output);
  if (!located) return std::unexpected(located.error());
  const Binding& cycles = outputs[located->index];

  // When several slices name one tile, the last one in the list is the one used.
  std::unordered_map<std::uint32_t, const RegionSlice*> slice_of_tile;
  slice_of_tile.reserve(cycles.slices.size());
  for (const auto& slice : cycles.slices) {
    slice_of_tile.insert_or_assign(slice.tile, &slice);
  }

  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  report.tiles.reserve(profile_tiles.size());
  for (const auto& plan : profile_tiles) {
    const auto slice = slice_of_tile.find(plan.physical_tile);
    if (slice == slice_of_tile.end()) {
      return fail(fmt::format("cycle profile has no slice for tile {}", plan.physical_tile));
    }
    const auto bytes = counter_range(plan, *slice->second, located->binding_base, output);
    if (!bytes) return std::unexpected(bytes.error());
    report.tiles.push_back(tile_profile(plan, decode_counters(*bytes)));
  }
  return report;
}

}  // namespace quv_package
