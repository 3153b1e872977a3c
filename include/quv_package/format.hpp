// Wire constants and framing shared by the package and the profile report formats.
//
// - Both formats are one unpacked Cap'n Proto message in the standard stream framing
//   (stream_framing.hpp).
// - Every package names the target "quv21", schema version 5 and the tile memory window
//   [0x4c000, 0xe8000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quv_package/error.hpp"
#include "quv_package/stream_framing.hpp"

namespace quv_package {

inline constexpr std::uint32_t package_schema_version = 5;
inline constexpr std::string_view package_target = "quv21";
inline constexpr std::uint32_t tile_memory_base = 0x4c000;
inline constexpr std::uint32_t tile_memory_size = 0x9c000;
inline constexpr std::uint32_t tile_memory_end = tile_memory_base + tile_memory_size;

// The output whose counters `profile_report` turns into a profile report.
inline constexpr std::string_view profile_cycles_output = "profile.cycles";

inline constexpr std::uint32_t profile_schema_version = 5;
inline constexpr std::uint32_t oldest_profile_schema_version = 1;

// The largest element count of a list, and byte count of a text or data field, that a
// Cap'n Proto list pointer can address (2^29 - 1). Writers refuse anything longer.
inline constexpr std::uint64_t max_list_elements = (std::uint64_t{1} << 29) - 1;

// What the library's readers may keep for the records of one message of `message_bytes` framed
// bytes (segment table included):
//
//   records <= 20 x message bytes + 10485760 (10 MiB)
//
// counting each record's own size, the texts beyond a string's inline buffer (with their
// terminating zero), segment data (charged to a view too, which does not copy it, so that a view
// and a copying read accept the same messages), number lists, and a view's spans into its source.
// Every list is charged before its array is allocated and every text or data field before it is
// copied; a message that would need more is refused with kind Capnp, naming the field:
// "debug_symbols: a list of 70000 elements needs more memory than readers allow for a message of
// 304 bytes". Everything a reader does is proportional to what it charges, so the same bound caps
// its time, whatever the message's pointers share.
//
// What honest messages need of it:
// - lists whose elements take at least one word each, whatever their sections (a step of one data
//   word, a sample whose step pointer is null), and texts, data and number lists: never more than
//   the 20 bytes per message byte, when every object is reached through one pointer, as every
//   Cap'n Proto builder and the canonical form write them (the largest record, a `CycleSample`,
//   takes 152 bytes, 19 per byte of a one-word element);
// - lists of zero-size elements (an all-default element in the canonical form has no sections)
//   and of elements narrower than a word: the 10 MiB, which holds 65536 elements of the largest
//   record, beside the root record, whatever the message's size.
inline constexpr std::size_t record_bytes_per_message_byte = 20;
inline constexpr std::size_t record_bytes_base = std::size_t{10} << 20U;

// The bound above for a message of `message_bytes`; the largest size when that overflows.
[[nodiscard]] constexpr std::size_t record_bytes_bound(std::size_t message_bytes) noexcept {
  constexpr std::size_t most = static_cast<std::size_t>(-1);
  if (message_bytes > (most - record_bytes_base) / record_bytes_per_message_byte) return most;
  return record_bytes_per_message_byte * message_bytes + record_bytes_base;
}

}  // namespace quv_package
