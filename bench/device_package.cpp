// Writes the files that bench/whole-device times quvpkg on: the data-heavy package of a whole
// device, or with --profile-report the profile report of the metadata-heavy package at four times
// its default size (about 330 MB).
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
  // 1472 tiles, each with one segment filling its 624 KiB of tile memory.
  const bench::DataHeavySize device{.tiles = 1472, .segment_bytes = 624 * 1024};
  return bench::to_application(bench::generate(device).package).write(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const bool report = argc == 3 && std::string_view(argv[1]) == "--profile-report";
  if ((argc != 2 && !report) || std::string_view(argv[argc - 1]).starts_with('-')) {
    std::fputs("usage: quv_package_device_package [--profile-report] PATH\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  if (auto written = encode(report, bytes); !written) {
    std::fprintf(stderr, "quv_package_device_package: %s\n", written.error().message().c_str());
    return 1;
  }
  std::ofstream file(argv[argc - 1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "quv_package_device_package: cannot write %s\n", argv[argc - 1]);
    return 1;
  }
  return 0;
}
