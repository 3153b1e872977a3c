// Rebuilding one tile's memory image from its segments.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "log_emit.hpp"
#include "quv_package/records.hpp"
#include "segment_rule.hpp"

namespace quv_package {

std::expected<std::vector<std::uint8_t>, PackageError> Application::tile_image(
    std::uint32_t physical_tile) const {
  const auto tile = std::ranges::find(tiles, physical_tile, &TileImage::physical_tile);
  if (tile == tiles.end()) {
    return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  }
  const auto& segments = tile->segments;
  if (segments.empty()) {
    return std::unexpected(PackageError::invalid("tile has no loadable segments"));
  }

  const std::uint32_t load_base = std::ranges::min(segments, {}, &Segment::address).address;
  // The package may never have been validated: checking each segment's rule here is what keeps
  // every copy below inside the image, and bounds the image by the size of tile memory.
  std::uint32_t image_bytes = 0;
  for (const auto& segment : segments) {
    const auto end = detail::checked_segment_end(physical_tile, segment);
    if (!end) return std::unexpected(end.error());
    image_bytes = std::max(image_bytes, *end - load_base);
  }

  std::vector<std::uint8_t> image(image_bytes);
  detail::emit_event(LogLevel::Trace, "reconstructing tile image", [&] {
    return std::array{
        LogField{"physical_tile", std::uint64_t{physical_tile}},
        LogField{"load_base", fmt::format("{:#x}", load_base)},
        LogField{"image_bytes", std::uint64_t{image_bytes}},
    };
  });
  // In list order, so a later segment overwrites an earlier one where they overlap.
  for (const auto& segment : segments) {
    std::ranges::copy(segment.data, image.begin() + (segment.address - load_base));
  }
  return image;
}

}  // namespace quv_package
