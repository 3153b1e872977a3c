// Writes a small package, reads it back and rebuilds a tile image, using only the installed
// headers and library. Prints "ok" and exits 0 when everything matches.
#include <cstdio>
#include <vector>

#include <quv_package/application.capnp.h>
#include <quv_package/quv_package.hpp>

int main() {
  quv_package::Application application;
  application.tiles.push_back(quv_package::TileImage{
      .physical_tile = 0,
      .entry_point = 0x4c000,
      .command_address = 0x4c100,
      .diagnostic_address = 0x4c200,
      .segments = {quv_package::Segment{
          .address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5}},
  });
  // Members left out take their defaults, without a warning.
  application.tiles.push_back(quv_package::TileImage{
      .physical_tile = 1,
      .segments = {quv_package::Segment{.address = 0x4c000, .memory_size = 8}}});

  std::vector<std::uint8_t> bytes;
  if (auto written = application.write(bytes); !written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().message().c_str());
    return 1;
  }
  const auto read = quv_package::Application::read(bytes);
  if (!read) {
    std::fprintf(stderr, "read failed: %s\n", read.error().message().c_str());
    return 1;
  }
  if (*read != application) {
    std::fprintf(stderr, "read back %s\n", quv_package::debug_string(*read).c_str());
    return 1;
  }
  const auto image = read->tile_image(0);
  if (!image || *image != std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}) {
    std::fprintf(stderr, "unexpected tile image\n");
    return 1;
  }
  // The generated schema headers are installed too.
  static_assert(sizeof(quv_package::application_capnp::Application::Reader) > 0);
  std::puts("ok");
  return 0;
}
