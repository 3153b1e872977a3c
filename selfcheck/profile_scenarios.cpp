// Profile reports survive the profile codec unchanged, and a package in the shape an older
// producer wrote it (most pointers null) reads with exact profile steps and round-trips.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy_package.hpp"
#include "scenario.hpp"

namespace quv_package::selfcheck {

using testing_support::legacy_package;

namespace {

// The order matters twice: it sets the kind of each round-trip step by position, and it is the
// exact kind sequence the legacy package's first profile plan must have.
constexpr std::array step_kinds{StepKind::Exchange, StepKind::Compute, StepKind::Synchronization,
                                StepKind::Idle};

// `local_index` follows the position; the other fields are fixed, and only Exchange steps get
// exchange activities.
ProfileStep round_trip_step(std::uint32_t position, StepKind kind) {
  ProfileStep step{
      .local_index = position,
      .phase = 5,
      .epoch = 8,
      .operation = "accumulate",
      .kind = kind,
      .kernel = "gemm_f32_accumulate",
      .metadata = {{.name = "innerBlock", .value = "8"}},
      .exchange_activities = {},
      .exchange_event_cycles = 9,
  };
  if (kind == StepKind::Exchange) {
    // Two back-to-back activities: Send over cycles 2 to 6, then PartnerBusy over 6 to 8.
    step.exchange_activities = {{.fanout = 2,
                                 .paired = true,
                                 .kind = ExchangeActivityKind::Send,
                                 .start_cycle = 2,
                                 .end_cycle = 6},
                                {.fanout = 2,
                                 .paired = true,
                                 .kind = ExchangeActivityKind::PartnerBusy,
                                 .start_cycle = 6,
                                 .end_cycle = 8}};
  }
  return step;
}

}  // namespace

QUV_SCENARIO(profile_round_trip) {
  TileProfile tile{.physical_tile = 17, .samples = {}};
  for (std::uint32_t position = 0; position < step_kinds.size(); ++position) {
    // The counter wraps: starts lie just below 2^32, ends just above 0.
    const auto start_cycle = static_cast<std::uint32_t>(4294967285U + position);
    // Guards the `position + 7U` below against unsigned overflow.
    ASSERT_LE(position, std::numeric_limits<std::uint32_t>::max() - 7U);
    tile.samples.push_back(CycleSample{.step = round_trip_step(position, step_kinds[position]),
                                       .start_cycle = start_cycle,
                                       .end_cycle = position + 7U});
  }
  // One tile with four samples, one per step kind.
  const ProfileReport report{.clock_hz = 1500000000, .tiles = {tile}};

  std::vector<std::uint8_t> encoded;
  const auto written = report.write(encoded);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto decoded = ProfileReport::read(encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // Full structural equality: every step, activity and cycle must come back unchanged.
  ASSERT_EQ(*decoded, report);
}

QUV_SCENARIO(reads_legacy_package_profile_records) {
  // `legacy_package` holds the package bytes in the older producer's shape.
  const auto application = Application::read(legacy_package);
  ASSERT_TRUE(application.has_value()) << application.error();
  ASSERT_FALSE(application->profile_tiles.empty());
  const TileProfilePlan& plan = application->profile_tiles.front();

  std::vector<StepKind> kinds;
  for (const ProfileStep& step : plan.steps) kinds.push_back(step.kind);
  // The plan's kinds, read from the legacy bytes, must match `step_kinds` exactly in order.
  ASSERT_EQ(kinds, std::vector(step_kinds.begin(), step_kinds.end()));

  const ProfileStep first{
      .local_index = 0,
      .phase = 7,
      .epoch = 3,
      .operation = "operation.4",
      .kind = StepKind::Exchange,
      .kernel = "multicast",
      .metadata = {{.name = "reason", .value = "LayoutRearrangement"}},
      .exchange_activities = {{.fanout = 3,
                               .paired = true,
                               .kind = ExchangeActivityKind::Send,
                               .start_cycle = 2,
                               .end_cycle = 8},
                              {.fanout = 2,
                               .paired = false,
                               .kind = ExchangeActivityKind::Receive,
                               .start_cycle = 4,
                               .end_cycle = 10},
                              {.fanout = 3,
                               .paired = true,
                               .kind = ExchangeActivityKind::PartnerBusy,
                               .start_cycle = 1,
                               .end_cycle = 12}},
      .exchange_event_cycles = 13,
  };
  // Every field of the first step, including three exchange activities, must decode exactly.
  ASSERT_EQ(plan.steps.front(), first);

  std::vector<std::uint8_t> encoded;
  const auto written = application->write(encoded);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto reread = Application::read(encoded);
  ASSERT_TRUE(reread.has_value()) << reread.error();
  // Writing the decoded application and reading it back must give an equal application.
  ASSERT_EQ(*reread, *application);
}

}  // namespace quv_package::selfcheck
