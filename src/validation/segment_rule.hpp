// The rule every segment of a valid package obeys. Validation enforces it; queries that must stay
// safe on packages that were never validated check it again before they rely on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "quv_package/error.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {

// The end address of `segment` of tile `physical_tile`, whose data is `data_size` bytes long,
// provided the segment lies in tile memory and its data fits its memory size. Fails with
// "segment address overflow" or
// "invalid segment on tile {}: address=0x{:x} end=0x{:x} memory_size={} data_size={}".
[[nodiscard]] std::expected<std::uint32_t, PackageError> checked_segment_end(
    std::uint32_t physical_tile, const Segment& segment, std::size_t data_size);

}  // namespace quv_package::detail
