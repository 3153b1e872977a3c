// The C++ side of the Python benchmark: times the library calls that the Python bindings wrap,
// on the workload files that bench_python.py writes, in the same run and with the same timing
// rule (median of the repetitions; the result's destruction is not timed).
//
//   quv_package_python_bench_reference PACKAGE REPORT REPETITIONS
//
// Prints one line per operation: its name and the median seconds.
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "quv_package/quv_package.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

template <class Operation>
double median_seconds(int repetitions, Operation&& operation) {
  std::vector<double> seconds;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    auto result = operation();
    const auto stop = Clock::now();
    if (!result) {
      std::fprintf(stderr, "reference_timer: %s\n", result.error().message().c_str());
      std::exit(1);
    }
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::ranges::nth_element(seconds, seconds.begin() + repetitions / 2);
  return seconds[static_cast<std::size_t>(repetitions / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 0;
  if (argc != 4 ||
      std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), repetitions).ec !=
          std::errc() ||
      repetitions < 1) {
    std::fputs("usage: quv_package_python_bench_reference PACKAGE REPORT REPETITIONS\n", stderr);
    return 2;
  }
  // The allocator settings of bench/run, which the Python script sets as well: freed pages stay
  // mapped, so repetitions do not time page faults.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

  const auto package = read_file(argv[1]);
  const auto report = read_file(argv[2]);
  std::printf("application_read %.9f\n",
              median_seconds(repetitions, [&] { return quv_package::Application::read(package); }));
  const auto application = quv_package::Application::read(package);
  if (!application) return 1;
  // As the binding does: encode into a vector, then copy it into the result (a Python bytes).
  std::printf("application_write %.9f\n", median_seconds(repetitions, [&] {
                using Result = std::expected<std::vector<std::uint8_t>, quv_package::PackageError>;
                std::vector<std::uint8_t> bytes;
                if (auto written = application->write(bytes); !written) {
                  return Result(std::unexpected(written.error()));
                }
                return Result(std::vector<std::uint8_t>(bytes));
              }));
  std::printf("tile_images %.9f\n", median_seconds(repetitions, [&] {
                std::expected<std::size_t, quv_package::PackageError> bytes = 0;
                for (const auto& tile : application->tiles) {
                  const auto image = application->tile_image(tile.physical_tile);
                  if (!image) return decltype(bytes)(std::unexpected(image.error()));
                  *bytes += image->size();
                }
                return bytes;
              }));
  std::printf("view_open %.9f\n", median_seconds(repetitions, [&] {
                return quv_package::PackageView::open(std::filesystem::path(argv[1]));
              }));
  const auto view = quv_package::PackageView::open(std::filesystem::path(argv[1]));
  if (!view) return 1;
  std::vector<std::uint8_t> image(quv_package::tile_memory_size);
  std::printf("view_tile_images_into %.9f\n", median_seconds(repetitions, [&] {
                std::expected<std::size_t, quv_package::PackageError> bytes = 0;
                for (const auto& tile : view->tiles()) {
                  const auto written = view->tile_image_into(tile.physical_tile, image);
                  if (!written) return decltype(bytes)(std::unexpected(written.error()));
                  *bytes += *written;
                }
                return bytes;
              }));
  std::printf("report_read %.9f\n", median_seconds(repetitions, [&] {
                return quv_package::ProfileReport::read(report);
              }));
  return 0;
}
