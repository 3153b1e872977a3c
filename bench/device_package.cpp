// Writes the data-heavy package of a whole device to a file, for timing quvpkg on a real
// package of that size (bench/whole-device).
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "raw_records.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with('-')) {
    std::fputs("usage: quv_package_device_package PATH\n", stderr);
    return 2;
  }
  // 1472 tiles, each with one segment filling its 624 KiB of tile memory.
  const quv_package::bench::DataHeavySize device{.tiles = 1472, .segment_bytes = 624 * 1024};
  std::vector<std::uint8_t> bytes;
  {
    const auto application =
        quv_package::bench::to_application(quv_package::bench::generate(device).package);
    if (auto written = application.write(bytes); !written) {
      std::fprintf(stderr, "quv_package_device_package: %s\n", written.error().message().c_str());
      return 1;
    }
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "quv_package_device_package: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
