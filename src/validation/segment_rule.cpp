/*
 * Checks one segment against tile memory and returns its exclusive end address, so callers can
 * rely on the segment's range without repeating the overflow and bounds tests.
 */
#include "validation/segment_rule.hpp"

#include <fmt/format.h>

#include "quv_package/format.hpp"
#include "support/checked_math.hpp"

namespace quv_package::detail {

std::expected<std::uint32_t, PackageError> checked_segment_end(std::uint32_t physical_tile,
                                                               const Segment& segment,
                                                               std::size_t data_size) {
  const auto end = checked_add(segment.address, segment.memory_size);
  if (!end) return std::unexpected(PackageError::invalid("segment address overflow"));
  // The end is exclusive: address 0x100 with memory_size 0x20 gives 0x120, which passes even when
  // it equals tile_memory_end.
  if (segment.address < tile_memory_base || *end > tile_memory_end ||
      data_size > segment.memory_size) {
    return std::unexpected(PackageError::invalid(fmt::format(
        "invalid segment on tile {}: address=0x{:x} end=0x{:x} memory_size={} data_size={}",
        physical_tile, segment.address, *end, segment.memory_size, data_size)));
  }
  return *end;
}

}  // namespace quv_package::detail
