// A profiler front end: turn the cycle counters a profiled run left in its output buffer into a
// profile report, and show where each tile's cycles went by kind of step.
//
//   profiler PACKAGE RUN_OUTPUT CLOCK_HZ
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <quv_package/quv_package.hpp>

namespace qp = quv_package;

namespace {

int fail(const qp::PackageError& error) {
  std::fprintf(stderr, "profiler: %s\n", error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: profiler PACKAGE RUN_OUTPUT CLOCK_HZ\n", stderr);
    return 2;
  }
  // The package as far as its message goes, the run output whole.
  const auto package_file = qp::FileBuffer::open(argv[1]);
  if (!package_file) return fail(package_file.error());
  const auto run_output = qp::FileBuffer::open(argv[2], qp::FileBuffer::Extent::whole);
  if (!run_output) return fail(run_output.error());
  const std::string_view clock_text = argv[3];
  std::uint64_t clock_hz = 0;
  const auto parsed = std::from_chars(clock_text.begin(), clock_text.end(), clock_hz);
  if (parsed.ec != std::errc() || parsed.ptr != clock_text.end() || clock_hz == 0) {
    std::fprintf(stderr, "profiler: CLOCK_HZ must be a positive number, not '%s'\n", argv[3]);
    return 2;
  }
  const auto package = qp::Application::read(package_file->bytes());
  if (!package) return fail(package.error());
  const auto report = package->profile_report(run_output->bytes(), clock_hz);
  if (!report) return fail(report.error());

  // The library sums each tile's steps by kind; every kind is shown, those without steps as 0.
  for (const qp::TileSummary& tile : qp::summarize_profile(*report)) {
    std::printf("tile %u:", tile.physical_tile);
    const char* separator = " ";
    for (const auto& kind : qp::Describe<qp::StepKind>::enumerants) {
      const auto tally = std::ranges::find(tile.kinds, kind.value, &qp::KindTally::kind);
      const std::uint64_t total = tally == tile.kinds.end() ? 0 : tally->tally.cycles;
      const double microseconds =
          1e6 * static_cast<double>(total) / static_cast<double>(report->clock_hz);
      std::printf("%s%s %llu cycles (%.3f us)", separator, std::string(kind.name).c_str(),
                  static_cast<unsigned long long>(total), microseconds);
      separator = ", ";
    }
    std::printf("\n");
  }
  // A report keeps in its own format, for later looks.
  std::vector<std::uint8_t> report_bytes;
  if (const auto written = report->write(report_bytes); !written) return fail(written.error());
  std::printf("report: %zu bytes\n", report_bytes.size());
  return 0;
}
