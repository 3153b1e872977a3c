// A loader and host runtime: open a package file in place, write each tile's memory image into a
// staging buffer of its own and send it to its load base, run the program, and cut an output out
// of the run's output buffer.
//
//   loader PACKAGE RUN_OUTPUT
//
// There is no device here: the run is a stand-in that fills the output buffer with rising 32-bit
// cycle counts, and RUN_OUTPUT receives that buffer for the profiler example.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <quv_package/quv_package.hpp>

#include "byte_file.hpp"

namespace qp = quv_package;

namespace {

// What a device would deliver: every 4-byte word a little-endian count, 250 above the one before.
std::vector<std::uint8_t> run_on_device(std::size_t output_bytes) {
  std::vector<std::uint8_t> buffer(output_bytes);
  for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
    const auto count = static_cast<std::uint32_t>(1000 + 250 * (at / 4));
    for (std::size_t byte = 0; byte < 4; ++byte) {
      buffer[at + byte] = static_cast<std::uint8_t>(count >> (8 * byte));
    }
  }
  return buffer;
}

int fail(const qp::PackageError& error) {
  std::fprintf(stderr, "loader: %s\n", error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: loader PACKAGE RUN_OUTPUT\n", stderr);
    return 2;
  }
  // Mapped and validated like Application::read; segment data stays in the file, which the view
  // keeps.
  const auto package = qp::PackageView::open(std::filesystem::path(argv[1]));
  if (!package) return fail(package.error());

  // One staging buffer for every tile: no image is larger than the tile memory window.
  std::vector<std::uint8_t> staging(qp::tile_memory_size);
  for (const qp::TileView& tile : package->tiles()) {
    const auto image_bytes = package->tile_image_into(tile.physical_tile, staging);
    if (!image_bytes) return fail(image_bytes.error());
    const auto load_base = package->tile_load_base(tile.physical_tile);
    if (!load_base) return fail(load_base.error());
    // A device would receive staging[0, image_bytes) at load_base here.
    std::printf("tile %u: %zu bytes at 0x%x, entry 0x%x\n", tile.physical_tile, *image_bytes,
                *load_base, tile.entry_point);
  }

  const auto output_size = package->output_buffer_size();
  if (!output_size) return fail(output_size.error());
  const std::vector<std::uint8_t> run_output =
      run_on_device(static_cast<std::size_t>(*output_size));
  if (!write_bytes(argv[2], run_output)) {
    std::fprintf(stderr, "loader: cannot write %s\n", argv[2]);
    return 1;
  }

  // A view into `run_output`, which outlives it.
  const auto logits = package->output_bytes("logits", run_output);
  if (!logits) return fail(logits.error());
  std::printf("logits: %zu bytes from offset %td:", logits->size(),
              logits->data() - run_output.data());
  for (const std::uint8_t byte : *logits) std::printf(" %02x", byte);
  std::printf("\n");
  return 0;
}
