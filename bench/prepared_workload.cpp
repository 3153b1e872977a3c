/*
 * Prepares each workload once and verifies it before anything is timed. prepare generates the
 * records, converts them to an Application and writes the package and its misaligned copy. It also
 * totals the tile image bytes and the slices ahead of the last output, and builds the profile
 * report when the package has profile plans. It then checks that the raw builders and readers
 * produce and recover the same data as the library. WorkloadCache keeps only the latest
 * PreparedWorkload and rebuilds it when the requested kind or scale changes. Any library error or
 * mismatch prints a message and exits the process.
 */
#include "prepared_workload.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "raw_floor.hpp"
#include "raw_records.hpp"

namespace quv_package::bench {
namespace {

// Ends the process with EXIT_FAILURE, so callers need no error path after a failed check.
[[noreturn]] void stop(std::string_view what) {
  fmt::print(stderr, "quv_package_bench: workload check failed: {}\n", what);
  std::exit(EXIT_FAILURE);
}

// Unwraps a library result, or stops with `what` put before the error's message, such as "writing
// the package: ...".
template <class T>
T must(std::expected<T, PackageError> result, std::string_view what) {
  if (!result) stop(fmt::format("{}: {}", what, result.error().message()));
  return std::move(*result);
}

void must(std::expected<void, PackageError> result, std::string_view what) {
  if (!result) stop(fmt::format("{}: {}", what, result.error().message()));
}

void check_package_floors(const PreparedWorkload& prepared) {
  std::vector<std::uint8_t> raw_bytes;
  build_raw_package(prepared.workload.package, raw_bytes);
  // The raw builder's bytes must read back through the library as the same Application.
  if (must(Application::read(raw_bytes), "reading the raw builder's package") !=
      prepared.application) {
    stop("the raw builder's package differs from the records");
  }
  // The other direction: the raw reader must recover the same Application from the library's own
  // bytes.
  if (to_application(read_raw_package(prepared.package)) != prepared.application) {
    stop("the raw reader's arrays differ from the records");
  }
  // The floor must build the very message the library writes, byte for byte.
  if (raw_bytes != prepared.package) {
    stop(fmt::format("the raw builder's message ({} bytes) is not the library's ({} bytes)",
                     raw_bytes.size(), prepared.package.size()));
  }
}

void check_profile_floors(const PreparedWorkload& prepared) {
  // The report is first compared with the generator's own profile, before the raw floors are
  // tested against it.
  if (prepared.report != to_report(prepared.workload.profile)) {
    stop("profile_report differs from the generated report");
  }
  std::vector<std::uint8_t> raw_bytes;
  build_raw_profile(prepared.workload.profile, raw_bytes);
  if (must(ProfileReport::read(raw_bytes), "reading the raw builder's report") != prepared.report) {
    stop("the raw builder's report differs from the records");
  }
  if (to_report(read_raw_profile(prepared.report_bytes)) != prepared.report) {
    stop("the raw reader's report arrays differ from the records");
  }
  if (raw_bytes != prepared.report_bytes) {
    stop(fmt::format("the raw builder's report ({} bytes) is not the library's ({} bytes)",
                     raw_bytes.size(), prepared.report_bytes.size()));
  }
}

std::unique_ptr<PreparedWorkload> prepare(const Options& options, WorkloadKind kind,
                                          std::uint32_t scale) {
  auto prepared = std::make_unique<PreparedWorkload>();
  prepared->workload = generate_workload(options, kind, scale);
  prepared->application = to_application(prepared->workload.package);
  const Application& application = prepared->application;
  must(application.write(prepared->package), "writing the package");
  // One byte longer, so the copy at offset 1 holds the whole package. misaligned() skips that
  // first byte again.
  prepared->misaligned_storage.resize(prepared->package.size() + 1);
  std::ranges::copy(prepared->package, prepared->misaligned_storage.begin() + 1);

  for (const TileImage& tile : application.tiles) {
    // Each tile's image is looked up by its physical tile number, and a failing lookup stops the
    // run.
    prepared->image_bytes += must(application.tile_image(tile.physical_tile), "tile_image").size();
  }
  const std::string& last = prepared->workload.last_output_name;
  // An empty name means the workload has no last output to look up, so slices_before_last stays 0.
  if (!last.empty()) {
    must(application.output_binding(last), "output_binding");
    for (const Binding& output : application.outputs) {
      // Counts the slices of the outputs ahead of the first one named `last`. With outputs of 3, 3
      // and 4 slices and `last` third, the count is 6.
      if (output.name == last) break;
      prepared->slices_before_last += output.slices.size();
    }
  }
  if (prepared->has_profile()) {
    prepared->report = must(
        application.profile_report(prepared->workload.runtime_output, prepared->workload.clock_hz),
        "profile_report");
    must(prepared->report.write(prepared->report_bytes), "writing the report");
  }
  // The checks run last because they compare against the package and report bytes built above.
  check_package_floors(*prepared);
  if (prepared->has_profile()) check_profile_floors(*prepared);
  fmt::print(stderr, "prepared {} x{}: package {} bytes, report {} bytes\n", workload_name(kind),
             scale, prepared->package.size(), prepared->report_bytes.size());
  return prepared;
}

}  // namespace

Workload generate_workload(const Options& options, WorkloadKind kind, std::uint32_t scale) {
  return kind == WorkloadKind::DataHeavy ? generate(scaled(options.data, scale))
                                         : generate(scaled(options.metadata, scale));
}

const PreparedWorkload& WorkloadCache::get(WorkloadKind kind, std::uint32_t scale) {
  // Rebuilds on first use and whenever the kind or the scale differs. Requests grouped by workload
  // and scale therefore prepare each combination once.
  if (!prepared_ || kind != kind_ || scale != scale_) {
    prepared_.reset();  // the old workload goes before the new one is built
    prepared_ = prepare(options_, kind, scale);
    kind_ = kind;
    scale_ = scale;
  }
  return *prepared_;
}

}  // namespace quv_package::bench
