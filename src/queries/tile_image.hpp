// Rebuilding one tile's memory image, for packages that hold their segment data in their records
// and for views whose segments point into the source bytes: either tile's segment data reads as a
// span.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"
#include "validation/segment_rule.hpp"

namespace quv_package::detail {

// "unknown tile {n}".
[[nodiscard]] PackageError unknown_tile(std::uint32_t physical_tile);
// "tile {n} image needs {m} bytes; the buffer holds {k}".
[[nodiscard]] PackageError image_too_small(std::uint32_t physical_tile, std::uint32_t needed,
                                           std::size_t held);

// Where a tile's image starts in tile memory and how long it is.
struct ImageLayout {
  std::uint32_t load_base = 0;
  std::uint32_t image_bytes = 0;
};

// The tile's lowest segment address. Fails with "tile has no loadable segments".
template <class Tile>
[[nodiscard]] std::expected<std::uint32_t, PackageError> load_base(const Tile& tile) {
  if (tile.segments.empty()) {
    return std::unexpected(PackageError::invalid("tile has no loadable segments"));
  }
  std::uint32_t base = tile.segments.front().address;
  for (const auto& segment : tile.segments) base = std::min(base, segment.address);
  return base;
}

// The layout of `tile`'s image. The package may never have been validated: checking each
// segment's rule here is what keeps every copy inside the image, and bounds the image by the size
// of tile memory.
template <class Tile>
[[nodiscard]] std::expected<ImageLayout, PackageError> image_layout(const Tile& tile) {
  const auto base = load_base(tile);
  if (!base) return std::unexpected(base.error());
  ImageLayout layout{.load_base = *base, .image_bytes = 0};
  for (const auto& segment : tile.segments) {
    const auto end = checked_segment_end(
        tile.physical_tile, Segment{.address = segment.address, .memory_size = segment.memory_size},
        segment.data.size());
    if (!end) return std::unexpected(end.error());
    layout.image_bytes = std::max(layout.image_bytes, *end - *base);
  }
  return layout;
}

// The trace event "reconstructing tile image", when enabled.
void emit_image_event(std::uint32_t physical_tile, ImageLayout layout);

// Writes `tile`'s image to `image`, which is `layout.image_bytes` long and already zero where
// `zeroed` says so: zeros, then each segment's data in list order, so a later segment overwrites
// an earlier one where they overlap.
template <class Tile>
void write_image(const Tile& tile, ImageLayout layout, std::span<std::uint8_t> image, bool zeroed) {
  emit_image_event(tile.physical_tile, layout);
  if (!zeroed && !image.empty()) std::memset(image.data(), 0, image.size());
  for (const auto& segment : tile.segments) {
    const std::span<const std::uint8_t> data = segment.data;
    if (!data.empty())
      std::memcpy(image.data() + (segment.address - layout.load_base), data.data(), data.size());
  }
}

// The image as a new byte array, allocated once at its final length.
template <class Tile>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> build_tile_image(
    const Tile& tile) {
  const auto layout = image_layout(tile);
  if (!layout) return std::unexpected(layout.error());
  std::vector<std::uint8_t> image(layout->image_bytes);
  write_image(tile, *layout, image, true);
  return image;
}

// The image written to the start of `image`; its length. Fails when `image` is too short.
template <class Tile>
[[nodiscard]] std::expected<std::size_t, PackageError> build_tile_image_into(
    const Tile& tile, std::span<std::uint8_t> image) {
  const auto layout = image_layout(tile);
  if (!layout) return std::unexpected(layout.error());
  if (image.size() < layout->image_bytes) {
    return std::unexpected(image_too_small(tile.physical_tile, layout->image_bytes, image.size()));
  }
  write_image(tile, *layout, image.first(layout->image_bytes), false);
  return layout->image_bytes;
}

}  // namespace quv_package::detail
