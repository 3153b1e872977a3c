// Writes the files that bench/large-files times quvpkg on: a data-heavy package of about 1 GB, or
// with --profile-report the profile report of the metadata-heavy package at four times its default
// size (about 420 MB).
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "raw_records.hpp"

namespace {

namespace bench = quv_package::bench;

std::expected<void, quv_package::PackageError> encode(bool report,
                                                      std::vector<std::uint8_t>& bytes) {
  if (report) {
    return bench::to_report(bench::generate(bench::scaled(bench::MetadataHeavySize{}, 4)).profile)
        .write(bytes);
  }
  // 1 600 tiles of one 600 KiB segment each: 983 MB.
  const bench::DataHeavySize gigabyte{.tiles = 1600};
  return bench::to_application(bench::generate(gigabyte).package).write(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const bool report = argc == 3 && std::string_view(argv[1]) == "--profile-report";
  if ((argc != 2 && !report) || std::string_view(argv[argc - 1]).starts_with('-')) {
    std::fputs("usage: quv_package_large_files [--profile-report] PATH\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  if (auto written = encode(report, bytes); !written) {
    std::fprintf(stderr, "quv_package_large_files: %s\n", written.error().message().c_str());
    return 1;
  }
  std::ofstream file(argv[argc - 1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "quv_package_large_files: cannot write %s\n", argv[argc - 1]);
    return 1;
  }
  return 0;
}
