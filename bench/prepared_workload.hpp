// A generated workload with everything the operations need prepared once: the records, the
// package bytes (aligned and misaligned), the profile report and its bytes.
//
// Preparing also proves that the floors measure the same work as the library: the raw builder's
// message reads back as the same records, the raw reader recovers the records from the library's
// bytes, and the same holds for the profile report. Any mismatch stops the benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "generator.hpp"
#include "options.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package::bench {

struct PreparedWorkload {
  Workload workload;
  Application application;
  std::vector<std::uint8_t> package;
  // The package again, one byte past an 8-byte boundary.
  std::vector<std::uint8_t> misaligned_storage;
  std::uint64_t image_bytes = 0;         // all tile images together
  std::uint64_t slices_before_last = 0;  // slices that the deepest output lookup measures
  ProfileReport report;                  // empty for a package without profile plans
  std::vector<std::uint8_t> report_bytes;

  [[nodiscard]] std::span<const std::uint8_t> misaligned() const {
    return std::span(misaligned_storage).subspan(1);
  }
  [[nodiscard]] bool has_profile() const { return !application.profile_tiles.empty(); }
};

// Holds one prepared workload at a time, so the largest one alone decides the memory needed.
class WorkloadCache {
 public:
  explicit WorkloadCache(const Options& options) : options_(options) {}

  // Prepares (and checks) the workload on first use; exits the process when a check fails.
  [[nodiscard]] const PreparedWorkload& get(WorkloadKind kind, std::uint32_t scale);
  void clear() { prepared_.reset(); }

 private:
  const Options& options_;
  WorkloadKind kind_ = WorkloadKind::DataHeavy;
  std::uint32_t scale_ = 0;
  std::unique_ptr<PreparedWorkload> prepared_;
};

// The generated workload of `kind` at `scale` with the sizes of `options`.
[[nodiscard]] Workload generate_workload(const Options& options, WorkloadKind kind,
                                         std::uint32_t scale);

}  // namespace quv_package::bench
