// The timed operations of the library and their baselines, registered with Google Benchmark as
// "{operation}/{workload}/x{scale}".
//
// Each iteration times the operation alone on the thread's CPU clock (manual time): building inputs
// happens once per workload, and dropping the result happens after the clock stops. Every benchmark
// reports the amount it moves as the counter "bytes" or "items", from which the tables derive
// throughput.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "options.hpp"
#include "prepared_workload.hpp"

namespace quv_package::bench {

[[nodiscard]] std::string benchmark_name(std::string_view operation, WorkloadKind kind,
                                         std::uint32_t scale);

void register_benchmarks(const Options& options, WorkloadCache& cache);

}  // namespace quv_package::bench
