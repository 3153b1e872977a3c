// Peak memory of writing and reading the data-heavy package, one operation per process.
//
// The child builds its input, drops everything else and hands freed memory back to the system,
// then resets the kernel's peak-RSS mark (/proc/self/clear_refs) so that the peak (VmHWM, the
// figure getrusage reports as ru_maxrss) covers the operation alone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "options.hpp"

namespace quv_package::bench {

struct PeakResult {
  PeakOperation operation = PeakOperation::Write;
  std::uint64_t package_bytes = 0;
  std::uint64_t rss_before_input = 0;  // the program alone
  std::uint64_t rss_with_input = 0;    // after the input was built, before the operation
  std::uint64_t peak_rss = 0;          // during the operation
};

// Child mode: measures `operation` and prints one result line on standard output.
[[nodiscard]] int run_peak_child(const Options& options, PeakOperation operation);

// Runs every peak measurement in a child process of `executable`, one after another.
[[nodiscard]] std::expected<std::vector<PeakResult>, std::string> measure_peaks(
    const Options& options, const std::string& executable);

}  // namespace quv_package::bench
