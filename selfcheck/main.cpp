// The self-check executable: hands the scenario table to GoogleTest, which selects scenarios by
// name (--gtest_filter=tests.NAME), runs them, reports each and sets the exit status.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "scenario.hpp"

namespace quv_package::selfcheck {
namespace {

class ScenarioTest : public testing::Test {
 public:
  explicit ScenarioTest(void (*run)()) : run_(run) {}
  void TestBody() override { run_(); }

 private:
  void (*run_)();
};

// Ascending by name.
std::array<Scenario, 9> scenario_table() {
  return {
      QUV_SCENARIO_ENTRY(binding_extents_and_output_offsets_share_checked_file_geometry),
      QUV_SCENARIO_ENTRY(profile_round_trip),
      QUV_SCENARIO_ENTRY(randomized_profile_reports_use_adjacent_start_samples),
      QUV_SCENARIO_ENTRY(reads_legacy_package_profile_records),
      QUV_SCENARIO_ENTRY(rejects_ambiguous_device_configuration),
      QUV_SCENARIO_ENTRY(rejects_implicit_host_batches),
      QUV_SCENARIO_ENTRY(rejects_overflowing_host_ranges),
      QUV_SCENARIO_ENTRY(rejects_overlapping_segments),
      QUV_SCENARIO_ENTRY(round_trip_and_reconstruct),
  };
}

void register_scenarios() {
  for (const Scenario& scenario : scenario_table()) {
    const std::string name(scenario.site.name);
    testing::RegisterTest(
        "tests", name.c_str(), nullptr, nullptr, scenario.site.file, scenario.site.line,
        [run = scenario.run]() -> testing::Test* { return new ScenarioTest(run); });
  }
}

}  // namespace
}  // namespace quv_package::selfcheck

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quv_package::selfcheck::register_scenarios();
  return RUN_ALL_TESTS();
}
