// The one deterministic generator of the benchmark workloads: valid packages built in memory
// from their sizes alone, so every run and every operation sees the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raw_package.hpp"

namespace quv_package::bench {

// Tiles that each carry one large segment with data: the bytes dominate the package (150 MiB).
struct DataHeavySize {
  std::uint32_t tiles = 256;
  std::uint32_t segment_bytes = 600 * 1024;
};

// Many small records: segments, binding slices, host slices and profile steps dominate.
struct MetadataHeavySize {
  std::uint32_t tiles = 1500;
  std::uint32_t segments_per_tile = 32;
  std::uint32_t outputs = 2000;
  std::uint32_t slices_per_output = 64;
  std::uint32_t host_calls = 200;
  std::uint32_t slices_per_host_call = 64;
  std::uint32_t profile_plans = 1500;
  std::uint32_t steps_per_plan = 256;
};

// Every count that grows with the package multiplied by `factor`; per-record sizes stay.
[[nodiscard]] DataHeavySize scaled(DataHeavySize size, std::uint32_t factor);
[[nodiscard]] MetadataHeavySize scaled(MetadataHeavySize size, std::uint32_t factor);

struct Workload {
  RawPackage package;
  // A runtime output buffer of the package: every output's image back to back, with cycle
  // counters in the image of "profile.cycles" (empty when the package has no profile plans).
  std::vector<std::uint8_t> runtime_output;
  std::uint64_t clock_hz = 0;
  // The report the package's plans and the counters above make.
  RawProfile profile;
  // The last output before "profile.cycles": the deepest lookup a caller makes.
  std::string last_output_name;
};

[[nodiscard]] Workload generate(const DataHeavySize& size);
[[nodiscard]] Workload generate(const MetadataHeavySize& size);

}  // namespace quv_package::bench
