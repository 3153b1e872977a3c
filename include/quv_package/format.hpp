// Wire constants and framing shared by the package and the profile report formats.
//
// - Both formats are one unpacked Cap'n Proto message in the standard stream framing: a 32-bit
//   segment count minus one, one 32-bit word count per segment, padding to an 8-byte boundary,
//   then the segments.
// - Every package names the target "quv21", schema version 5 and the tile memory window
//   [0x4c000, 0xe8000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <capnp/message.h>

#include "quv_package/error.hpp"

namespace quv_package {

inline constexpr std::uint32_t package_schema_version = 5;
inline constexpr std::string_view package_target = "quv21";
inline constexpr std::uint32_t tile_memory_base = 0x4c000;
inline constexpr std::uint32_t tile_memory_size = 0x9c000;
inline constexpr std::uint32_t tile_memory_end = tile_memory_base + tile_memory_size;

inline constexpr std::uint32_t profile_schema_version = 5;
inline constexpr std::uint32_t oldest_profile_schema_version = 1;

// The largest element count of a list, and byte count of a text or data field, that a
// Cap'n Proto list pointer can address (2^29 - 1). Writers refuse anything longer.
inline constexpr std::uint64_t max_list_elements = (std::uint64_t{1} << 29) - 1;

// The reader options of both formats: the platform defaults (nesting limit 64) with the
// traversal limit switched off, so no package is refused for its size. Computed afresh on every
// call. The readers bound the traversal by the message's own size on top of this (see
// `framed_message_size`), which only refuses messages that visit the same bytes many times.
[[nodiscard]] capnp::ReaderOptions capnp_reader_options() noexcept;

// The number of bytes the framed message at the start of `source` occupies: segment table,
// padding and segments. Fails with Capnp when the table is malformed (512 or more segments) or
// announces more bytes than `source` holds. Reads only the segment table.
[[nodiscard]] std::expected<std::size_t, PackageError> framed_message_size(
    std::span<const std::uint8_t> source);

}  // namespace quv_package
