// Rebuilding one tile's memory image from its segments.
#include <array>

#include <fmt/format.h>

#include "queries/tile_memory_image.hpp"
#include "quv_package/records.hpp"
#include "support/log_emit.hpp"

namespace quv_package {
namespace detail {
namespace {

// The first tile of `tiles`, in list order, whose number is `physical_tile`.
std::expected<const TileImage*, PackageError> find_tile(const std::vector<TileImage>& tiles,
                                                        std::uint32_t physical_tile) {
  for (const TileImage& tile : tiles) {
    if (tile.physical_tile == physical_tile) return &tile;
  }
  return std::unexpected(unknown_tile(physical_tile));
}

}  // namespace

PackageError unknown_tile(std::uint32_t physical_tile) {
  return PackageError::invalid(fmt::format("unknown tile {}", physical_tile));
}

PackageError image_too_small(std::uint32_t physical_tile, std::uint32_t needed, std::size_t held) {
  return PackageError::invalid(fmt::format("tile {} image needs {} bytes; the buffer holds {}",
                                           physical_tile, needed, held));
}

void emit_image_event(std::uint32_t physical_tile, ImageLayout layout) {
  emit_event(LogLevel::Trace, "reconstructing tile image", [&] {
    return std::array{
        LogField{"physical_tile", std::uint64_t{physical_tile}},
        LogField{"load_base", fmt::format("{:#x}", layout.load_base)},
        LogField{"image_bytes", std::uint64_t{layout.image_bytes}},
    };
  });
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, PackageError> Application::tile_image(
    std::uint32_t physical_tile) const {
  const auto tile = detail::find_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(tile.error());
  return detail::build_tile_image(**tile);
}

std::expected<std::size_t, PackageError> Application::tile_image_into(
    std::uint32_t physical_tile, std::span<std::uint8_t> image) const {
  const auto tile = detail::find_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(tile.error());
  return detail::build_tile_image_into(**tile, image);
}

std::expected<std::uint32_t, PackageError> Application::tile_load_base(
    std::uint32_t physical_tile) const {
  const auto tile = detail::find_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(tile.error());
  return detail::load_base(**tile);
}

}  // namespace quv_package
