// Rebuilding one tile's memory image from its segments.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "log_emit.hpp"
#include "quv_package/records.hpp"
#include "segment_rule.hpp"
#include "tile_memory_image.hpp"

namespace quv_package {
namespace detail {

std::expected<std::size_t, PackageError> find_tile(const std::vector<TileImage>& tiles,
                                                   std::uint32_t physical_tile) {
  const auto tile = std::ranges::find(tiles, physical_tile, &TileImage::physical_tile);
  if (tile == tiles.end()) {
    return std::unexpected(PackageError::invalid(fmt::format("unknown tile {}", physical_tile)));
  }
  return static_cast<std::size_t>(tile - tiles.begin());
}

std::expected<std::uint32_t, PackageError> load_base(const TileImage& tile) {
  if (tile.segments.empty()) {
    return std::unexpected(PackageError::invalid("tile has no loadable segments"));
  }
  return std::ranges::min(tile.segments, {}, &Segment::address).address;
}

std::expected<std::vector<std::uint8_t>, PackageError> build_tile_image(const TileImage& tile,
                                                                        SegmentData data) {
  const auto base = load_base(tile);
  if (!base) return std::unexpected(base.error());
  const auto& segments = tile.segments;
  // The package may never have been validated: checking each segment's rule here is what keeps
  // every copy below inside the image, and bounds the image by the size of tile memory.
  std::uint32_t image_bytes = 0;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const auto end = checked_segment_end(tile.physical_tile, segments[index], data(index).size());
    if (!end) return std::unexpected(end.error());
    image_bytes = std::max(image_bytes, *end - *base);
  }

  std::vector<std::uint8_t> image(image_bytes);
  emit_event(LogLevel::Trace, "reconstructing tile image", [&] {
    return std::array{
        LogField{"physical_tile", std::uint64_t{tile.physical_tile}},
        LogField{"load_base", fmt::format("{:#x}", *base)},
        LogField{"image_bytes", std::uint64_t{image_bytes}},
    };
  });
  // In list order, so a later segment overwrites an earlier one where they overlap.
  for (std::size_t index = 0; index < segments.size(); ++index) {
    std::ranges::copy(data(index), image.begin() + (segments[index].address - *base));
  }
  return image;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, PackageError> Application::tile_image(
    std::uint32_t physical_tile) const {
  const auto index = detail::find_tile(tiles, physical_tile);
  if (!index) return std::unexpected(index.error());
  const TileImage& tile = tiles[*index];
  return detail::build_tile_image(tile, [&tile](std::size_t segment) {
    return std::span<const std::uint8_t>(tile.segments[segment].data);
  });
}

std::expected<std::uint32_t, PackageError> Application::tile_load_base(
    std::uint32_t physical_tile) const {
  const auto index = detail::find_tile(tiles, physical_tile);
  if (!index) return std::unexpected(index.error());
  return detail::load_base(tiles[*index]);
}

}  // namespace quv_package
