// The refusals and the trace event of rebuilding a tile's memory image.
#include <array>

#include <fmt/format.h>

#include "queries/tile_image.hpp"
#include "support/log_emit.hpp"

namespace quv_package::detail {

// Kind Invalid, naming only the tile number; no field path is set here.
PackageError unknown_tile(std::uint32_t physical_tile) {
  return PackageError::invalid(fmt::format("unknown tile {}", physical_tile));
}

// `needed` is the layout's image_bytes and `held` is the span's length; build_tile_image_into
// returns this before writing anything, so a short buffer stays untouched.
PackageError image_too_small(std::uint32_t physical_tile, std::uint32_t needed, std::size_t held) {
  return PackageError::invalid(fmt::format("tile {} image needs {} bytes; the buffer holds {}",
                                           physical_tile, needed, held));
}

void emit_image_event(std::uint32_t physical_tile, ImageLayout layout) {
  // The fields, including the hex formatting of load_base, are built only when a receiver takes
  // Trace.
  emit_event(LogLevel::Trace, "reconstructing tile image", [&] {
    return std::array{
        LogField{"physical_tile", std::uint64_t{physical_tile}},
        LogField{"load_base", fmt::format("{:#x}", layout.load_base)},
        LogField{"image_bytes", std::uint64_t{layout.image_bytes}},
    };
  });
}

}  // namespace quv_package::detail
