/*
 * Decodes the segment table that heads a framed message. `announced_segments` and
 * `announced_message_bytes` read its little-endian count and sizes. `parse_segment_table` checks
 * these against the bytes present, in order: count, table, then segments. `framing_need` uses the
 * same checks to tell a stream reader how many bytes to hold next. The public
 * `framed_message_size` and `framed_bytes_wanted` only forward to these.
 */
#include "quv_package/stream_framing.hpp"

#include <fmt/format.h>

#include "support/checked_math.hpp"
#include "wire/segment_table.hpp"

namespace quv_package {
namespace {

std::uint32_t load_u32_le(const std::uint8_t* bytes) noexcept {
  // Built byte by byte, so the value is little-endian on any host and needs no aligned input.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
         static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U;
}

// The largest message a segment table can announce fits 64 bits, so summing the sizes of a table
// that passed the segment count check cannot overflow.
static_assert(detail::checked_mul(std::uint64_t{max_framed_segments} * 0xFFFFFFFFU,
                                  std::uint64_t{framing_word_bytes})
                  .and_then([](std::uint64_t bytes) {
                    return detail::checked_add(
                        bytes, std::uint64_t{segment_table_bytes(max_framed_segments)});
                  })
                  .has_value());

// The segment count that the first word of a table announces, or 0 when no reader accepts it.
std::uint32_t announced_segments(const std::uint8_t* table) noexcept {
  // The word holds the count minus one. The largest value wraps to 0, which falls within the limit
  // but is returned as 0, the rejection value.
  const std::uint32_t count = load_u32_le(table) + 1U;
  return count <= max_framed_segments ? count : 0;
}

std::uint64_t announced_message_bytes(const std::uint8_t* table, std::uint32_t segments) noexcept {
  std::uint64_t bytes = segment_table_bytes(segments);
  for (std::uint32_t segment = 1; segment <= segments; ++segment) {
    // Entry `segment` (1 to `segments`) gives that segment's size in words.
    bytes +=
        std::uint64_t{load_u32_le(table + sizeof(std::uint32_t) * segment)} * framing_word_bytes;
  }
  return bytes;
}

std::unexpected<PackageError> framing_error(std::string description) {
  return std::unexpected(
      PackageError::capnp(CapnpError{CapnpError::Kind::Failed, std::move(description)}));
}

}  // namespace

namespace wire {

std::expected<SegmentTable, PackageError> parse_segment_table(
    std::span<const std::uint8_t> source) {
  if (source.empty()) return framing_error("the input is empty");
  if (source.size() < sizeof(std::uint32_t)) {
    return framing_error(fmt::format(
        "message ends inside its segment table: {} of at least 8 bytes present", source.size()));
  }
  const std::uint32_t segment_count = announced_segments(source.data());
  if (segment_count == 0) {
    return framing_error(fmt::format("segment table announces {} segments; a message has 1 to {}",
                                     load_u32_le(source.data()) + 1U, max_framed_segments));
  }
  const std::size_t table_bytes = segment_table_bytes(segment_count);
  // The whole table must be present before `announced_message_bytes` reads its size entries.
  if (source.size() < table_bytes) {
    return framing_error(
        fmt::format("message ends inside its segment table: {} of {} bytes present", source.size(),
                    table_bytes));
  }
  const std::uint64_t message_bytes = announced_message_bytes(source.data(), segment_count);
  // The sum cannot overflow (see the `static_assert`), and once it is at most `source.size()` the
  // cast below cannot truncate.
  if (message_bytes > source.size()) {
    return framing_error(fmt::format("message ends inside its segments: {} of {} bytes present",
                                     source.size(), message_bytes));
  }
  return SegmentTable{table_bytes, static_cast<std::size_t>(message_bytes)};
}

FramingNeed framing_need(std::span<const std::uint8_t> prefix) noexcept {
  // With fewer than 4 bytes the count is unknown, so the first word is asked for.
  if (prefix.size() < sizeof(std::uint32_t)) return {.bytes = sizeof(std::uint32_t)};
  const std::uint32_t segments = announced_segments(prefix.data());
  // A rejected count asks for no more than is already held and leaves `completes_message` false,
  // so a reader has nothing further to wait for.
  if (segments == 0) return {.bytes = prefix.size()};
  const std::size_t table_bytes = segment_table_bytes(segments);
  if (prefix.size() < table_bytes) return {.bytes = table_bytes};
  // Counted from the stream's start, table included; true even when the prefix already holds more
  // than this.
  return {.bytes = announced_message_bytes(prefix.data(), segments), .completes_message = true};
}

}  // namespace wire

std::expected<std::size_t, PackageError> framed_message_size(std::span<const std::uint8_t> source) {
  const auto table = wire::parse_segment_table(source);
  if (!table) return std::unexpected(table.error());
  return table->message_bytes;
}

std::uint64_t framed_bytes_wanted(std::span<const std::uint8_t> prefix) noexcept {
  return wire::framing_need(prefix).bytes;
}

}  // namespace quv_package
