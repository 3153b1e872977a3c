// Collects the benchmark results of one run and prints them as Markdown tables: each operation
// against its baseline from the same run, the growth from the smallest to the largest workload,
// and peak memory.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "options.hpp"
#include "peak_memory.hpp"

namespace quv_package::bench {

struct Measurement {
  double seconds = 0;  // per operation: the median of the repetitions, or the only run
  double bytes = 0;
  double items = 0;
};

// Prints progress on the console like the default reporter and keeps each benchmark's median.
class ResultCollector final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override;
  [[nodiscard]] const std::map<std::string, Measurement>& results() const { return results_; }

 private:
  std::map<std::string, Measurement> results_;
};

// Prints the tables, ending with the number of targets missed (a missing measurement counts).
void print_tables(std::FILE* out, const Options& options,
                  const std::map<std::string, Measurement>& results,
                  const std::vector<PeakResult>& peaks);

}  // namespace quv_package::bench
