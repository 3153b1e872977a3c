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

#include <capnp/message.h>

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

// The reader options of both formats: the platform defaults (nesting limit 64) with the
// traversal limit switched off, so no package is refused for its size. Computed afresh on every
// call.
//
// The library's own readers do not stop there: they use `capnp_reader_options(message_words)`,
// whose traversal limit is tied to the message's size. A caller who parses messages with these
// unbounded options gets less protection than the library's readers: a small message whose
// pointers all lead to one large object can make such a reader visit that object again and again.
[[nodiscard]] capnp::ReaderOptions capnp_reader_options() noexcept;

// The options the library's readers use for a message of `message_words` 8-byte words (its
// segments, without the segment table): nesting limit 64, and a traversal limit of twice the
// message's words plus 64. A reader that visits every object once stays far below it; a message
// that leads the reader over the same bytes again and again is refused with a Cap'n Proto error
// instead of costing many times its size. A limit too large for the platform becomes no limit.
[[nodiscard]] capnp::ReaderOptions capnp_reader_options(std::size_t message_words) noexcept;

// What the readers' records may occupy: `record_bytes_per_message_byte` bytes of records (every
// record's own size, plus its texts, data and number lists) per byte of the framed message. Every
// list element is charged its record's size before anything is allocated, so even a list of empty
// structs, which take no message space per element, cannot make a reader allocate more; the
// message is then refused with kind Capnp. Honest messages need less than half of it.
inline constexpr std::size_t record_bytes_per_message_byte = 8;

}  // namespace quv_package
