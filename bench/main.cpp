// quv_package_bench: times the library's operations against their physical limits and raw
// Cap'n Proto floors on generated workloads, and prints the results as tables.
//
// Progress goes to standard error; the tables go to standard output.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "operations.hpp"
#include "options.hpp"
#include "peak_memory.hpp"
#include "prepared_workload.hpp"
#include "results_table.hpp"

namespace {

using namespace quv_package::bench;

void print_help() {
  benchmark::PrintDefaultHelp();
  std::fputs(usage().c_str(), stdout);
}

// Serves every allocation from the heap and never returns freed memory to the system, so an
// operation repeated in a timing loop reuses pages that are already mapped. Otherwise each large
// block is a fresh mapping whose pages fault in one by one, and on a virtual machine that returns
// freed memory to its host a fault can cost more than copying the page: the timings would measure
// the hypervisor rather than the copies. Baselines and operations run under the same allocator.
void keep_pages_mapped() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

bool runs_data_heavy(const Options& options) {
  return std::ranges::find(options.workloads, WorkloadKind::DataHeavy) != options.workloads.end();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv, print_help);
  const auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    fmt::print(stderr, "quv_package_bench: {}\n", options.error());
    return 2;
  }
  if (options->peak_child) return run_peak_child(*options, *options->peak_child);

  if (!options->fresh_pages) keep_pages_mapped();
  WorkloadCache cache(*options);
  register_benchmarks(*options, cache);
  ResultCollector collector;
  collector.SetOutputStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  cache.clear();

  std::vector<PeakResult> peaks;
  if (options->measure_peak && runs_data_heavy(*options)) {
    auto measured = measure_peaks(*options, std::filesystem::read_symlink("/proc/self/exe"));
    if (!measured) {
      fmt::print(stderr, "quv_package_bench: {}\n", measured.error());
      return 1;
    }
    peaks = std::move(*measured);
  }
  // Missed targets are reported in the tables; timings are too noisy to fail a run on.
  print_tables(stdout, *options, collector.results(), peaks);
  benchmark::Shutdown();
  return 0;
}
