// Profile report assembly: cutting each profiled tile's cycle counters out of a runtime output
// buffer and pairing adjacent counters with the plan's steps.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_invalid.hpp"
#include "quv_package/quv_package.hpp"

namespace quv_package {
namespace {

using testing_support::expect_invalid;

// Each report carries this rate through unchanged, as every expected report shows.
constexpr std::uint64_t clock_hz = 1500000000;
// The largest 64-bit value, used to push offsets and ends past the top of the range.
constexpr std::uint64_t all_bits = 0xffffffffffffffff;

// A step with every field set, so a sample is seen to carry a full copy of it.
ProfileStep step(std::uint32_t index) {
  // Even indices are compute steps and odd ones are exchange steps, and each operation name
  // carries its index, so a step paired with the wrong counters shows up.
  return {.local_index = index,
          .phase = 7 + index,
          .epoch = 2,
          .operation = "operation." + std::to_string(index),
          .kind = index % 2 == 0 ? StepKind::Compute : StepKind::Exchange,
          .kernel = "kernel",
          .metadata = {{"reason", "OperatorKernel"}},
          .exchange_activities = {{.fanout = 2,
                                   .paired = true,
                                   .kind = ExchangeActivityKind::Receive,
                                   .start_cycle = 3,
                                   .end_cycle = 11}},
          .exchange_event_cycles = 13};
}

TileProfilePlan plan(std::uint32_t tile, std::uint32_t step_count) {
  TileProfilePlan result{.physical_tile = tile, .steps = {}};
  // Steps run 0 to step_count - 1. Pairing step i with counters i and i + 1 needs step_count + 1
  // counters, which is 4 × (step_count + 1) bytes.
  for (std::uint32_t i = 0; i < step_count; ++i) result.steps.push_back(step(i));
  return result;
}

RegionSlice slice(std::uint32_t tile, std::uint64_t file_offset, std::uint64_t size) {
  // Every slice shares one tile address; the cases vary only tile, file offset and size.
  return {.tile = tile, .tile_address = 0x4c100, .file_offset = file_offset, .size = size};
}

Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return {.name = std::move(name), .dtype = "u32", .shape = {}, .slices = std::move(slices)};
}

Binding cycles(std::vector<RegionSlice> slices) {
  return binding("profile.cycles", std::move(slices));
}

// No tiles at all: the package would fail validation, and the report must not care.
Application package(std::vector<Binding> outputs, std::vector<TileProfilePlan> plans) {
  Application application;
  application.outputs = std::move(outputs);
  application.profile_tiles = std::move(plans);
  return application;
}

std::vector<std::uint8_t> little_endian(std::initializer_list<std::uint32_t> counters,
                                        std::vector<std::uint8_t> buffer = {}) {
  // Appends each counter low byte first, 4 bytes apiece, after whatever the buffer already holds.
  for (const std::uint32_t counter : counters) {
    for (int shift = 0; shift < 32; shift += 8) {
      buffer.push_back(static_cast<std::uint8_t>(counter >> shift));
    }
  }
  return buffer;
}

CycleSample sample_of(std::uint32_t index, std::uint32_t start, std::uint32_t end) {
  return {.step = step(index), .start_cycle = start, .end_cycle = end};
}

TEST(ProfileReport, PairsEachStepWithAdjacentCounters) {
  struct Case {
    std::string label;
    Application application;
    std::vector<std::uint8_t> output;
    std::vector<TileProfile> expected;
  };
  // Counters are copied without checking that they grow, so the wrap from 0xfffffff0 to 16 is
  // kept. Bytes 0x10 0x27 read as 10000. The 12-byte prefix binding places profile.cycles at
  // offset 12. Of tile 2's two slices, the one at offset 16 gives 7 and 8.
  const std::vector<Case> cases = {
      {"counters are copied as they are, repeated or wrapped",
       package({cycles({slice(0, 0, 20)})}, {plan(0, 4)}),
       little_endian({100, 150, 150, 0xfffffff0, 16}),
       {{.physical_tile = 0,
         .samples = {sample_of(0, 100, 150), sample_of(1, 150, 150), sample_of(2, 150, 0xfffffff0),
                     sample_of(3, 0xfffffff0, 16)}}}},
      {"counters are little-endian",
       package({cycles({slice(0, 0, 8)})}, {plan(0, 1)}),
       {0x10, 0x27, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80},
       {{.physical_tile = 0, .samples = {sample_of(0, 10000, 0x80000001)}}}},
      {"a plan without steps reads one counter and has no samples",
       package({cycles({slice(3, 0, 4)})}, {plan(3, 0)}),
       little_endian({42}),
       {{.physical_tile = 3, .samples = {}}}},
      {"an output before profile.cycles shifts its counters",
       package({binding("prefix", {slice(0, 0, 12)}), cycles({slice(0, 0, 12)})}, {plan(0, 2)}),
       little_endian({1, 2, 3}, std::vector<std::uint8_t>(12, 0xa5)),
       {{.physical_tile = 0, .samples = {sample_of(0, 1, 2), sample_of(1, 2, 3)}}}},
      {"the last slice for a tile wins and slices without a plan are ignored",
       package({cycles({slice(2, 0, 8), slice(9, 8, 8), slice(2, 16, 8)})}, {plan(2, 1)}),
       little_endian({1, 2, 3, 4, 7, 8}),
       {{.physical_tile = 2, .samples = {sample_of(0, 7, 8)}}}},
      {"tiles follow the plans, not the slices",
       package({cycles({slice(1, 0, 8), slice(5, 8, 8)})}, {plan(5, 1), plan(1, 1)}),
       little_endian({10, 11, 50, 51}),
       {{.physical_tile = 5, .samples = {sample_of(0, 50, 51)}},
        {.physical_tile = 1, .samples = {sample_of(0, 10, 11)}}}},
      {"no plans give no tiles", package({cycles({slice(0, 0, 8)})}, {}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // For each plan in order, the report cuts that tile's slice from the output and pairs its
    // counters with the steps.
    const auto report = c.application.profile_report(c.output, clock_hz);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(*report, (ProfileReport{.clock_hz = clock_hz, .tiles = c.expected}));
  }
}

TEST(ProfileReport, RefusesTheFirstFaultyPlanInCheckOrder) {
  struct Case {
    std::string label;
    Application application;
    std::vector<std::uint8_t> output;
    std::string message;
  };
  // The cases fix the check order. First the profile.cycles binding must exist, and outputs before
  // it must be measurable. Then each plan in turn needs a slice, and the slice size is checked
  // before its bounds: an empty buffer still reports size 8 against the 12 that two steps need.
  // Then come offset and end overflow and the buffer's length.
  const std::vector<Case> cases = {
      {"no profile.cycles output, even without plans",
       package({binding("other", {})}, {}),
       {},
       "application has no profile.cycles output binding"},
      {"an output before profile.cycles cannot be measured",
       package({binding("prefix", {slice(0, all_bits, 1)}), cycles({})}, {}),
       {},
       "binding prefix file range overflows"},
      {"a plan's tile has no slice, after a good plan",
       package({cycles({slice(0, 0, 8)})}, {plan(0, 1), plan(4, 1)}), little_endian({1, 2}),
       "cycle profile has no slice for tile 4"},
      {"a slice of the wrong size, though it also lies outside the buffer",
       package({cycles({slice(0, 0, 8)})}, {plan(0, 2)}),
       {},
       "cycle profile slice for tile 0 has size 8, expected 12"},
      {"a buffer one byte short", package({cycles({slice(0, 0, 8)})}, {plan(0, 1)}),
       std::vector<std::uint8_t>(7, 0), "profile binding exceeds runtime output"},
      {"the binding base plus the slice offset overflows",
       package({binding("prefix", {slice(0, 0, 12)}), cycles({slice(0, all_bits - 7, 8)})},
               {plan(0, 1)}),
       std::vector<std::uint8_t>(32, 0), "profile output offset overflow"},
      {"the slice's end overflows", package({cycles({slice(0, all_bits - 3, 8)})}, {plan(0, 1)}),
       std::vector<std::uint8_t>(32, 0), "profile output range overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_invalid(c.application.profile_report(c.output, clock_hz), c.message);
  }
}

}  // namespace
}  // namespace quv_package
