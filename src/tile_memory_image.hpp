// Rebuilding one tile's memory image, for packages that hold their segment data in their records
// and for views that leave it in the source bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <kj/function.h>

#include "quv_package/error.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {

// The position of the first tile of `tiles` whose number is `physical_tile`. Fails with
// "unknown tile {n}".
[[nodiscard]] std::expected<std::size_t, PackageError> find_tile(
    const std::vector<TileImage>& tiles, std::uint32_t physical_tile);

// The tile's lowest segment address. Fails with "tile has no loadable segments".
[[nodiscard]] std::expected<std::uint32_t, PackageError> load_base(const TileImage& tile);

// The data of segment `segment_index` of the tile being rebuilt.
using SegmentData = kj::FunctionParam<std::span<const std::uint8_t>(std::size_t segment_index)>;

// The memory image of `tile`, whose segments' data `data` supplies.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> build_tile_image(
    const TileImage& tile, SegmentData data);

}  // namespace quv_package::detail
