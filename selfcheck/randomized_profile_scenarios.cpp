// Over seeded random cases, a profile report pairs each step with adjacent counters of its tile,
// and finds the counters after the output that precedes "profile.cycles".
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace quv_package::selfcheck {
namespace {

// A fixed seed makes all 64 cases the same on every run.
constexpr std::uint64_t seed = 0x70726f66;
constexpr int case_count = 64;
constexpr std::uint64_t clock_hz = 1500000000;

// `counters` holds one more entry than `steps`: a start value, then the value after each step.
struct Expectation {
  std::uint32_t tile;
  std::vector<ProfileStep> steps;
  std::vector<std::uint32_t> counters;
};

struct RandomCase {
  Application application;
  std::vector<std::uint8_t> output;
  std::vector<Expectation> expectations;
};

template <class T>
T draw(std::mt19937_64& generator, T low, T high) {
  return std::uniform_int_distribution<T>(low, high)(generator);
}

// An output "prefix" of `prefix_bytes` ahead of "profile.cycles", then each tile's counters.
// The draws happen in a fixed order, so the seed alone decides every case.
RandomCase draw_case(std::mt19937_64& generator) {
  const auto tile_count = draw<std::uint32_t>(generator, 1, 8);
  // The prefix is a multiple of 4 between 0 and 32 bytes, so the `u32` counters that follow it
  // start on a 4-byte boundary.
  const auto prefix_bytes = 4 * draw<std::uint32_t>(generator, 0, 8);

  RandomCase drawn;
  Binding prefix{.name = "prefix", .dtype = "u8", .shape = {prefix_bytes}, .slices = {}};
  // An empty prefix gets no slices, so its byte length is 0 and "profile.cycles" starts at output
  // offset 0.
  if (prefix_bytes != 0) {
    prefix.slices.push_back(
        {.tile = 0, .tile_address = 0x4c000, .file_offset = 0, .size = prefix_bytes});
  }
  drawn.application.outputs.push_back(std::move(prefix));
  // The prefix is filled with 0xa5, so a report that read counters from the prefix would not match
  // the expectations.
  drawn.output.assign(prefix_bytes, 0xa5);

  std::vector<RegionSlice> slices;
  std::uint64_t profile_offset = 0;
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    const auto step_count = draw<std::uint32_t>(generator, 1, 16);
    // The start is at most 0x7fffffff, plus at most 16 increments of 10000, so counters stay below
    // 2^32 and never wrap within a case.
    auto cycle = draw<std::uint32_t>(generator, 0, 0x7fffffff);
    std::vector<std::uint32_t> counters{cycle};
    for (std::uint32_t i = 0; i < step_count; ++i) {
      cycle += draw<std::uint32_t>(generator, 1, 10000);
      counters.push_back(cycle);
    }
    for (const std::uint32_t counter : counters) {
      // Each counter is written as four little-endian bytes, lowest byte first.
      for (int shift = 0; shift < 32; shift += 8) {
        drawn.output.push_back(static_cast<std::uint8_t>(counter >> shift));
      }
    }
    // E.g. 3 steps give 4 counters, which is 16 bytes; each tile's slice starts where the previous
    // one ended.
    const std::uint64_t size = std::uint64_t{step_count + 1} * 4;
    slices.push_back(
        {.tile = tile, .tile_address = 0x4c100, .file_offset = profile_offset, .size = size});
    profile_offset += size;

    std::vector<ProfileStep> steps;
    for (std::uint32_t i = 0; i < step_count; ++i) {
      // This draw happens after all counter draws, so the kind sequence is also fixed by the seed.
      const bool compute = std::bernoulli_distribution(0.5)(generator);
      steps.push_back({.local_index = i,
                       .phase = i,
                       .epoch = 0,
                       .operation = fmt::format("operation.{}", i),
                       .kind = compute ? StepKind::Compute : StepKind::Exchange,
                       .kernel = fmt::format("kernel.{}", i),
                       .metadata = {},
                       .exchange_activities = {},
                       .exchange_event_cycles = 0});
    }
    drawn.expectations.push_back({tile, steps, counters});
    drawn.application.profile_tiles.push_back({.physical_tile = tile, .steps = std::move(steps)});
  }
  // The shape is the total counter count over all tiles, i.e. the summed slice sizes divided by 4.
  drawn.application.outputs.push_back({.name = "profile.cycles",
                                       .dtype = "u32",
                                       .shape = {static_cast<std::uint32_t>(profile_offset / 4)},
                                       .slices = std::move(slices)});
  return drawn;
}

}  // namespace

QUV_SCENARIO(randomized_profile_reports_use_adjacent_start_samples) {
  std::mt19937_64 generator(seed);
  for (int c = 0; c < case_count; ++c) {
    SCOPED_TRACE(fmt::format("random case {}", c));
    const RandomCase drawn = draw_case(generator);
    // The report has to locate "profile.cycles" after the prefix output and split it by tile
    // slices.
    const auto report = drawn.application.profile_report(drawn.output, clock_hz);
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_EQ(report->tiles.size(), drawn.expectations.size());
    for (std::size_t k = 0; k < drawn.expectations.size(); ++k) {
      const Expectation& expected = drawn.expectations[k];
      const TileProfile& tile = report->tiles[k];
      // Tiles are numbered 0..n−1, so an expectation's tile equals its index.
      ASSERT_EQ(expected.tile, k);
      ASSERT_EQ(tile.physical_tile, expected.tile);
      ASSERT_EQ(tile.samples.size(), expected.steps.size());
      for (std::size_t j = 0; j < tile.samples.size(); ++j) {
        ASSERT_EQ(tile.samples[j].step, expected.steps[j]);
        // Sample j's start and end are adjacent counters j and j+1 of the same tile.
        ASSERT_EQ(tile.samples[j].start_cycle, expected.counters[j]);
        ASSERT_EQ(tile.samples[j].end_cycle, expected.counters[j + 1]);
      }
    }
  }
}

}  // namespace quv_package::selfcheck
