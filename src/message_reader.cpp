/*
 * Checks the Cap'n Proto stream framing at the start of a byte buffer and builds a message reader
 * over it. parse_segment_table reads the segment count and the segment sizes and returns the
 * table's length and the whole message's length, failing when the buffer is shorter than either.
 * FramedMessage::parse uses that length to cut the message out of the source. It copies the
 * message into word-aligned storage only when the source is misaligned, then hands the words to a
 * flat-array reader. in_source maps a Data field read through that reader back to the same bytes
 * of the original source.
 */
#include "message_reader.hpp"

#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "checked_math.hpp"
#include "quv_package/format.hpp"
#include "stream_framing.hpp"

namespace quv_package::detail {
namespace {

std::unexpected<PackageError> framing_error(std::string description) {
  return std::unexpected(
      PackageError::capnp(CapnpError{CapnpError::Kind::Failed, std::move(description)}));
}

// Assembles the bytes least significant first, so the result depends neither on the host's byte
// order nor on the pointer's alignment.
std::uint32_t load_u32_le(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
         static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U;
}

// The largest message a segment table can announce fits 64 bits, so summing the sizes of a table
// that passed the segment count check cannot overflow.
static_assert(checked_mul(std::uint64_t{max_segments} * 0xFFFFFFFFU, std::uint64_t{word_bytes})
                  .and_then([](std::uint64_t bytes) {
                    return checked_add(bytes, std::uint64_t{table_bytes_for(max_segments)});
                  })
                  .has_value());

}  // namespace

std::expected<SegmentTable, PackageError> parse_segment_table(
    std::span<const std::uint8_t> source) {
  if (source.size() < sizeof(std::uint32_t)) {
    return framing_error(fmt::format(
        "message ends inside its segment table: {} of at least 8 bytes present", source.size()));
  }
  // The count is stored minus one and computed in 32 bits, so 0xffffffff announces no segments.
  const std::uint32_t segment_count = load_u32_le(source.data()) + 1U;
  // A count of 0 comes only from the stored value 0xffffffff wrapping. The upper bound keeps the
  // table size and the size sum below within what the static_assert proves.
  if (segment_count == 0 || segment_count > max_segments) {
    return framing_error(fmt::format("segment table announces {} segments; a message has 1 to {}",
                                     segment_count, max_segments));
  }
  const std::size_t table_bytes = table_bytes_for(segment_count);
  if (source.size() < table_bytes) {
    return framing_error(
        fmt::format("message ends inside its segment table: {} of {} bytes present", source.size(),
                    table_bytes));
  }
  std::uint64_t message_bytes = table_bytes;
  // Sizes are in words and follow the count word, so segment n's size is the n-th 32-bit word
  // after it. With 8-byte words, a count of 2 and sizes 3 and 5 give table_bytes plus 64 bytes.
  for (std::uint32_t segment = 1; segment <= segment_count; ++segment) {
    message_bytes +=
        std::uint64_t{load_u32_le(source.data() + sizeof(std::uint32_t) * segment)} * word_bytes;
  }
  // Bytes past message_bytes are accepted and left to the caller; only a source too short for the
  // message fails.
  if (message_bytes > source.size()) {
    return framing_error(fmt::format("message ends inside its segments: {} of {} bytes present",
                                     source.size(), message_bytes));
  }
  return SegmentTable{table_bytes, static_cast<std::size_t>(message_bytes)};
}

std::expected<FramedMessage, PackageError> FramedMessage::parse(
    std::span<const std::uint8_t> source) {
  const auto table = parse_segment_table(source);
  if (!table) return std::unexpected(table.error());
  // Only the message's own bytes reach the reader, so data after the message is never parsed as
  // segments.
  const auto message = source.first(table->message_bytes);
  const std::size_t word_count = message.size() / word_bytes;

  kj::Array<capnp::word> copy;
  const auto* words = reinterpret_cast<const capnp::word*>(message.data());
  // The flat-array reader reads words in place. A misaligned source is therefore copied once into
  // a heap array of words, while an aligned source is read without any copy.
  if (reinterpret_cast<std::uintptr_t>(message.data()) % alignof(capnp::word) != 0) {
    copy = kj::heapArray<capnp::word>(word_count);
    std::memcpy(copy.begin(), message.data(), message.size());
    words = copy.begin();
  }

  // Passes the message's word count minus the table's words; for example, a 64-byte message with
  // an 8-byte table passes 7.
  const auto options = capnp_reader_options(word_count - table->table_bytes / word_bytes);
  auto reader =
      std::make_unique<capnp::FlatArrayMessageReader>(kj::arrayPtr(words, word_count), options);
  return FramedMessage(message, std::move(copy), std::move(reader));
}

std::span<const std::uint8_t> FramedMessage::in_source(capnp::Data::Reader data) const noexcept {
  // Without a copy, the Data bytes already lie in the source. With a copy, the field's offset in
  // the copy equals its offset in message_, because the copy is byte for byte the message. Empty
  // data is returned unchanged, since its pointer need not lie inside the copy.
  if (copy_ == nullptr || data.size() == 0) return {data.begin(), data.size()};
  const auto offset =
      static_cast<std::size_t>(data.begin() - reinterpret_cast<const std::uint8_t*>(copy_.begin()));
  return message_.subspan(offset, data.size());
}

}  // namespace quv_package::detail
