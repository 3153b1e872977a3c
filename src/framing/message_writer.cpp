#include "framing/message_writer.hpp"

#include <algorithm>
#include <new>
#include <span>

#include <capnp/common.h>
#include <kj/debug.h>

#include "quv_package/stream_framing.hpp"
#include "support/checked_math.hpp"

namespace quv_package::detail {
namespace {

// The most words one segment can hold.
constexpr std::uint64_t max_segment_words = (std::uint64_t{1} << 29) - 1;
static_assert(max_segment_words == capnp::MAX_SEGMENT_WORDS);

// The count word and one size word of a one-segment table: no padding.
constexpr std::size_t one_segment_table_bytes = 2 * sizeof(std::uint32_t);

void append_u32_le(std::vector<std::uint8_t>& sink, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    sink.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Makes room for `bytes` more, with at most one reallocation and geometric growth for callers
// that append many messages. Throws std::bad_alloc when the vector cannot hold them.
void reserve_more(std::vector<std::uint8_t>& sink, std::size_t bytes) {
  const auto new_size = checked_add(sink.size(), bytes);
  if (!new_size || *new_size > sink.max_size()) throw std::bad_alloc();
  if (*new_size > sink.capacity()) {
    sink.reserve(std::clamp(2 * sink.capacity(), *new_size, sink.max_size()));
  }
}

// Appends `message` in the standard stream framing, growing the sink once.
void append_framed(capnp::MessageBuilder& message, std::vector<std::uint8_t>& sink) {
  const auto segments = message.getSegmentsForOutput();
  std::optional<std::size_t> framed_bytes = segment_table_bytes(segments.size());
  for (const auto& segment : segments) {
    if (framed_bytes) framed_bytes = checked_add(*framed_bytes, segment.asBytes().size());
  }
  if (!framed_bytes) throw std::bad_alloc();
  reserve_more(sink, *framed_bytes);

  // Segment counts and sizes fit their 32-bit words: the builder never makes more segments or
  // larger ones than the format can describe.
  append_u32_le(sink, static_cast<std::uint32_t>(segments.size() - 1));
  for (const auto& segment : segments) {
    append_u32_le(sink, static_cast<std::uint32_t>(segment.size()));
  }
  if (segments.size() % 2 == 0) append_u32_le(sink, 0);
  for (const auto& segment : segments) {
    const auto bytes = segment.asBytes();
    sink.insert(sink.end(), bytes.begin(), bytes.end());
  }
}

}  // namespace

MessageWriter::MessageWriter(std::vector<std::uint8_t>& sink, std::uint64_t message_words)
    : sink_(sink), start_(sink.size()), message_words_(message_words) {
  if (message_words > max_segment_words) {
    on_heap_.emplace();  // the platform's default growth, several segments
    return;
  }
  const std::size_t framed_bytes = one_segment_table_bytes + message_words * framing_word_bytes;
  reserve_more(sink, framed_bytes);
  if (reinterpret_cast<std::uintptr_t>(sink.data() + start_) % alignof(capnp::word) != 0) {
    // One segment of exactly the message's size: the same bytes as in place.
    on_heap_.emplace(static_cast<unsigned>(message_words), capnp::AllocationStrategy::FIXED_SIZE);
    return;
  }
  append_u32_le(sink, 0);  // one segment
  append_u32_le(sink, static_cast<std::uint32_t>(message_words));
}

MessageWriter::~MessageWriter() {
  // The builders go before the bytes they may point into.
  in_place_.reset();
  on_heap_.reset();
  if (!committed_) sink_.resize(start_);
}

std::size_t MessageWriter::message_end() const noexcept {
  return start_ + one_segment_table_bytes +
         static_cast<std::size_t>(message_words_) * framing_word_bytes;
}

void MessageWriter::append_zero_words(std::uint64_t words) {
  KJ_REQUIRE(
      in_place() && !in_place_ && words <= (message_end() - sink_.size()) / framing_word_bytes,
      "zero words beyond the message");
  sink_.resize(sink_.size() + static_cast<std::size_t>(words) * framing_word_bytes);
}

std::size_t MessageWriter::padded_room(std::size_t count) const {
  const std::size_t padded =
      (count + framing_word_bytes - 1) / framing_word_bytes * framing_word_bytes;
  KJ_REQUIRE(in_place() && !in_place_ && padded <= message_end() - sink_.size(),
             "bytes beyond the message");
  return padded;
}

const std::uint8_t* MessageWriter::append_bytes(std::span<const std::uint8_t> bytes) {
  const std::size_t padded = padded_room(bytes.size());
  const std::size_t at = sink_.size();
  // Within the reserved capacity, so nothing moves.
  sink_.insert(sink_.end(), bytes.begin(), bytes.end());
  sink_.resize(at + padded);
  return sink_.data() + at;
}

std::span<std::uint8_t> MessageWriter::append_room(std::size_t count) {
  const std::size_t padded = padded_room(count);
  const std::size_t at = sink_.size();
  sink_.resize(at + padded);
  return {sink_.data() + at, count};
}

capnp::MessageBuilder& MessageWriter::builder() {
  if (on_heap_) return *on_heap_;
  if (!in_place_) {
    KJ_REQUIRE(sink_.size() <= message_end(), "message bytes beyond the message");
    sink_.resize(message_end());
    auto* const words =
        reinterpret_cast<capnp::word*>(sink_.data() + start_ + one_segment_table_bytes);
    in_place_.emplace(kj::arrayPtr(words, static_cast<std::size_t>(message_words_)));
  }
  return *in_place_;
}

void MessageWriter::commit() {
  if (on_heap_) {
    append_framed(*on_heap_, sink_);
  } else {
    KJ_REQUIRE(in_place_.has_value(), "a message committed before it was built");
    in_place_->requireFilled();
  }
  committed_ = true;
}

}  // namespace quv_package::detail
