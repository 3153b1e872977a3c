#include <algorithm>

#include <fmt/format.h>

#include "commands.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_image(const ImageOptions& options) {
  const auto application = load_record<quv_package::Application>(options.package);
  if (!application) return std::unexpected(application.error());
  const auto image = application->tile_image(options.tile);
  if (!image) return std::unexpected(file_error(options.package, image.error()));
  if (auto written = write_output(options.output, std::span<const std::uint8_t>(*image));
      !written) {
    return std::unexpected(written.error());
  }
  // tile_image succeeded, so the tile exists and has segments; its image starts at the lowest.
  const auto& tile =
      *std::ranges::find(application->tiles, options.tile, &quv_package::TileImage::physical_tile);
  const auto load_base =
      std::ranges::min(tile.segments, {}, &quv_package::Segment::address).address;
  // The note goes where the image does not, so "-o -" stays a clean byte stream.
  const auto note =
      fmt::format("tile {}: load base 0x{:x}, {} bytes\n", options.tile, load_base, image->size());
  if (options.output == "-") {
    std::fputs(note.c_str(), stderr);
    return exit_success;
  }
  return status_after(write_output("-", note));
}

}  // namespace quvpkg
