// The benchmark's own command line, beside Google Benchmark's --benchmark_* flags.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator.hpp"

namespace quv_package::bench {

enum class WorkloadKind : std::uint8_t { DataHeavy, MetadataHeavy };

// "data" or "metadata": the name used in benchmark names and in the tables.
[[nodiscard]] std::string_view workload_name(WorkloadKind kind);

// Peak-memory measurements, each run alone in a child process.
enum class PeakOperation : std::uint8_t { Write, Read, ReadMisaligned };

[[nodiscard]] std::string_view peak_operation_name(PeakOperation operation);

struct Options {
  DataHeavySize data;
  MetadataHeavySize metadata;
  std::vector<WorkloadKind> workloads{WorkloadKind::DataHeavy, WorkloadKind::MetadataHeavy};
  std::vector<std::uint32_t> scales{1, 2, 4};
  bool measure_peak = true;
  // Keep the allocator's default of handing large blocks straight back to the system, so every
  // large allocation faults in fresh pages (see main.cpp).
  bool fresh_pages = false;
  // Set in a child process that measures one operation and prints one result line.
  std::optional<PeakOperation> peak_child;
};

// Parses the arguments Google Benchmark left over (argv[0] excluded). Fails with a message that
// names the offending argument.
[[nodiscard]] std::expected<Options, std::string> parse_options(
    const std::vector<std::string>& arguments);

// The arguments that give a child process the same workload sizes, for `--peak=...`.
[[nodiscard]] std::vector<std::string> size_arguments(const Options& options);

[[nodiscard]] std::string usage();

}  // namespace quv_package::bench
