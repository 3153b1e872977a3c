/*
 * Builds a profile report with boundary values: the largest clock rate, one tile with samples for
 * an Exchange, Compute, Synchronization and Idle step whose cycles wrap past the 32-bit range, and
 * a second tile with no samples. exchange_step makes the only step with exchange activities,
 * steps_of_every_kind appends the other three in order, and full_report wraps each step in a
 * sample.
 */
#include "full_report.hpp"

#include <cstdint>
#include <vector>

namespace quv_package::fuzz {
namespace {

// One activity starts at cycle 0xFFFFFFFF and ends at 0, after its own end.
ProfileStep exchange_step(std::uint32_t local_index) {
  return ProfileStep{
      .local_index = local_index,
      .phase = 7,
      .epoch = 3,
      .operation = "operation.4",
      .kind = StepKind::Exchange,
      .kernel = "multicast",
      .metadata = {{.name = "reason", .value = "LayoutRearrangement"}, {.name = "", .value = ""}},
      .exchange_activities = {{.fanout = 3,
                               .paired = true,
                               .kind = ExchangeActivityKind::Send,
                               .start_cycle = 2,
                               .end_cycle = 8},
                              {.fanout = 0xFFFF,
                               .paired = false,
                               .kind = ExchangeActivityKind::Receive,
                               .start_cycle = 0xFFFFFFFF,
                               .end_cycle = 0},
                              {.fanout = 1,
                               .paired = true,
                               .kind = ExchangeActivityKind::PartnerBusy,
                               .start_cycle = 1,
                               .end_cycle = 12}},
      .exchange_event_cycles = 13,
  };
}

// One step of each kind, numbered from 0 as a profile plan requires.
std::vector<ProfileStep> steps_of_every_kind() {
  std::vector<ProfileStep> steps{exchange_step(0)};
  for (const StepKind kind : {StepKind::Compute, StepKind::Synchronization, StepKind::Idle}) {
    // The index follows the vector's size, so these steps get 1, 2 and 3 after the exchange step's
    // 0.
    steps.push_back(ProfileStep{.local_index = static_cast<std::uint32_t>(steps.size()),
                                .operation = "gemm",
                                .kind = kind,
                                .kernel = "gemm_f32_accumulate",
                                .metadata = {{.name = "innerBlock", .value = "8"}}});
  }
  return steps;
}

}  // namespace

ProfileReport full_report() {
  ProfileReport report{.clock_hz = 0xFFFFFFFFFFFFFFFF, .tiles = {{.physical_tile = 17}}};
  // This is 11 below 2^32, so start + 20 wraps: the first sample ends at 9, and the fourth starts
  // at 4.
  std::uint32_t start = 0xFFFFFFF5;
  // Moving each step out is allowed because the temporary vector lives until the loop ends.
  for (auto& step : steps_of_every_kind()) {
    report.tiles[0].samples.push_back(
        CycleSample{.step = std::move(step), .start_cycle = start, .end_cycle = start + 20});
    start += 5;
  }
  report.tiles.push_back(TileProfile{.physical_tile = 0, .samples = {}});
  return report;
}

}  // namespace quv_package::fuzz
