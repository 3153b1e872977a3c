// The standard stream framing that both formats use, for callers that read messages from files,
// pipes or sockets.
//
// - a 32-bit little-endian number: the segment count minus one (computed in 32 bits, so
//   0xffffffff announces no segments);
// - one 32-bit little-endian word count per segment;
// - four zero bytes when the segment count is even, so the table ends on a whole 8-byte word;
// - the segments' words, back to back.
//
// Every reader of the platform refuses a table of 512 or more segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quv_package/error.hpp"

namespace quv_package {

inline constexpr std::size_t framing_word_bytes = 8;
inline constexpr std::uint32_t max_framed_segments = 511;

// Bytes of the segment table of `segment_count` segments: count, sizes and padding.
[[nodiscard]] constexpr std::size_t segment_table_bytes(std::size_t segment_count) noexcept {
  return (segment_count / 2 + 1) * framing_word_bytes;
}

// The number of bytes the framed message at the start of `source` occupies: segment table,
// padding and segments. Fails with Capnp when the table is malformed (no segments, or 512 or
// more) or announces more bytes than `source` holds. Reads only the segment table.
[[nodiscard]] std::expected<std::size_t, PackageError> framed_message_size(
    std::span<const std::uint8_t> source);

// How many bytes, counted from the start of the stream, must be read for the message that starts
// with `prefix` (what was read so far) to be complete: at least 4 while the segment count is
// unknown, then the whole table, then the table and the segments it announces. Where the table is
// one no reader accepts, the answer is `prefix.size()`: nothing more is worth reading, and the
// reader says what is wrong. Never less than `prefix.size()` unless the message is complete, in
// which case it is the message's size. Reads only the segment table; 64 bits, since a table can
// announce more than a 32-bit host can address.
[[nodiscard]] std::uint64_t framed_bytes_wanted(std::span<const std::uint8_t> prefix) noexcept;

}  // namespace quv_package
