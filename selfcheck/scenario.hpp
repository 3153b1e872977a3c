// The self-check's scenarios: each a function without arguments that passes by returning and
// fails through a GoogleTest assertion. QUV_SCENARIO records where the scenario is declared, so
// the runner reports failures against our own source.
#pragma once

#include <string_view>

#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package::selfcheck {

struct ScenarioSite {
  std::string_view name;
  const char* file;
  int line;
};

struct Scenario {
  ScenarioSite site;
  void (*run)();
};

#define QUV_SCENARIO(name)                               \
  ::quv_package::selfcheck::ScenarioSite name##_site() { \
    return {#name, __FILE__, __LINE__};                  \
  }                                                      \
  void name()

#define QUV_DECLARE_SCENARIO(name)                      \
  ::quv_package::selfcheck::ScenarioSite name##_site(); \
  void name()

QUV_DECLARE_SCENARIO(binding_extents_and_output_offsets_share_checked_file_geometry);
QUV_DECLARE_SCENARIO(profile_round_trip);
QUV_DECLARE_SCENARIO(randomized_profile_reports_use_adjacent_start_samples);
QUV_DECLARE_SCENARIO(reads_legacy_package_profile_records);
QUV_DECLARE_SCENARIO(rejects_ambiguous_device_configuration);
QUV_DECLARE_SCENARIO(rejects_implicit_host_batches);
QUV_DECLARE_SCENARIO(rejects_overflowing_host_ranges);
QUV_DECLARE_SCENARIO(rejects_overlapping_segments);
QUV_DECLARE_SCENARIO(round_trip_and_reconstruct);

#define QUV_SCENARIO_ENTRY(name)       \
  ::quv_package::selfcheck::Scenario { \
    name##_site(), &name               \
  }

}  // namespace quv_package::selfcheck
