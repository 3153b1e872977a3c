#include "full_report.hpp"

#include <cstdint>

#include "fixtures.hpp"

namespace quv_package::testing_support {

ProfileReport full_report() {
  ProfileReport report{.clock_hz = 0xFFFFFFFFFFFFFFFF, .tiles = {{.physical_tile = 17}}};
  std::uint32_t start = 0xFFFFFFF5;
  std::uint32_t local_index = 0;
  for (const StepKind kind :
       {StepKind::Exchange, StepKind::Compute, StepKind::Synchronization, StepKind::Idle}) {
    report.tiles[0].samples.push_back(
        CycleSample{.step = testing_support::full_step(local_index++, kind),
                    .start_cycle = start,
                    .end_cycle = start + 20});
    start += 5;
  }
  report.tiles.push_back(TileProfile{.physical_tile = 0, .samples = {}});
  return report;
}

}  // namespace quv_package::testing_support
