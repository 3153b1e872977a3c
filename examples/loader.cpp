// A loader and host runtime: read a package, send each tile its memory image at its load base,
// run the program, and cut an output out of the run's output buffer.
//
//   loader PACKAGE RUN_OUTPUT
//
// There is no device here: the run is a stand-in that fills the output buffer with rising 32-bit
// cycle counts, and RUN_OUTPUT receives that buffer for the profiler example.
#include <cstdint>
#include <cstdio>
#include <span>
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
  const auto bytes = read_bytes(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "loader: cannot read %s\n", argv[1]);
    return 1;
  }
  // Keep the package in a variable: bindings found in it refer into it.
  const auto package = qp::Application::read(*bytes);
  if (!package) return fail(package.error());

  for (const qp::TileImage& tile : package->tiles) {
    const auto image = package->tile_image(tile.physical_tile);
    if (!image) return fail(image.error());
    // The image starts at the tile's lowest segment address.
    std::uint32_t load_base = qp::tile_memory_end;
    for (const qp::Segment& segment : tile.segments)
      load_base = std::min(load_base, segment.address);
    std::printf("tile %u: %zu bytes at 0x%x, entry 0x%x\n", tile.physical_tile, image->size(),
                load_base, tile.entry_point);
  }

  // The outputs' images lie back to back in the run's output buffer.
  std::uint64_t output_size = 0;
  for (const qp::Binding& output : package->outputs) {
    const auto length = output.byte_len();
    if (!length) return fail(length.error());
    output_size += *length;
  }
  const std::vector<std::uint8_t> run_output = run_on_device(output_size);
  if (!write_bytes(argv[2], run_output)) {
    std::fprintf(stderr, "loader: cannot write %s\n", argv[2]);
    return 1;
  }

  const auto logits = package->output_binding("logits");
  if (!logits) return fail(logits.error());
  const auto length = logits->binding.byte_len();
  if (!length) return fail(length.error());
  const auto bytes_of_logits =
      std::span(run_output).subspan(logits->binding_base, static_cast<std::size_t>(*length));
  std::printf("logits: %zu bytes from offset %llu:", bytes_of_logits.size(),
              static_cast<unsigned long long>(logits->binding_base));
  for (const std::uint8_t byte : bytes_of_logits) std::printf(" %02x", byte);
  std::printf("\n");
  return 0;
}
