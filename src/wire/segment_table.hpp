// The segment table of the standard stream framing, checked against the bytes present before
// anything is allocated; the public operations on it are in stream_framing.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "quv_package/error.hpp"

namespace quv_package::wire {

struct SegmentTable {
  std::size_t table_bytes = 0;    // count, sizes and padding
  std::size_t message_bytes = 0;  // table and segments together
};

// Reads the segment table at the start of `source`. Fails with Capnp when the table announces no
// segments or 512 or more, or when `source` ends before the table or the segments it announces.
[[nodiscard]] std::expected<SegmentTable, PackageError> parse_segment_table(
    std::span<const std::uint8_t> source);

// How much of a stream to read for the message that starts with `prefix`: the bytes, counted from
// the stream's start, that `framed_bytes_wanted` gives, and whether holding them completes a
// message whose table a reader accepts, so that a reader of the stream need not ask again.
struct FramingNeed {
  std::uint64_t bytes = 0;
  bool completes_message = false;
};
[[nodiscard]] FramingNeed framing_need(std::span<const std::uint8_t> prefix) noexcept;

}  // namespace quv_package::wire
