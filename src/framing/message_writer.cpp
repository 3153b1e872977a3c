#include "framing/message_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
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

std::array<std::uint8_t, 4> u32_le(std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    bytes[at] = static_cast<std::uint8_t>(value >> (8 * at));
  }
  return bytes;
}

// Hands `message` in the standard stream framing to `put`, piece by piece.
template <class Put>
void put_framed(capnp::MessageBuilder& message, const Put& put) {
  const auto segments = message.getSegmentsForOutput();
  const auto put_u32_le = [&](std::uint32_t value) {
    const auto bytes = u32_le(value);
    put(std::span<const std::uint8_t>(bytes));
  };
  // Segment counts and sizes fit their 32-bit words: the builder never makes more segments or
  // larger ones than the format can describe.
  put_u32_le(static_cast<std::uint32_t>(segments.size() - 1));
  for (const auto& segment : segments) put_u32_le(static_cast<std::uint32_t>(segment.size()));
  if (segments.size() % 2 == 0) put_u32_le(0);
  for (const auto& segment : segments) {
    const auto bytes = segment.asBytes();
    put(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
  }
}

// The size of `message` in the standard stream framing. Throws std::bad_alloc when it exceeds
// the host's size type.
std::size_t framed_size(capnp::MessageBuilder& message) {
  const auto segments = message.getSegmentsForOutput();
  std::optional<std::size_t> framed_bytes = segment_table_bytes(segments.size());
  for (const auto& segment : segments) {
    if (framed_bytes) framed_bytes = checked_add(*framed_bytes, segment.asBytes().size());
  }
  if (!framed_bytes) throw std::bad_alloc();
  return *framed_bytes;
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
  reserve_more(sink, framed_size(message));
  put_framed(message, [&sink](std::span<const std::uint8_t> bytes) {
    sink.insert(sink.end(), bytes.begin(), bytes.end());
  });
}

// Copies `message` in the standard stream framing into `destination`, which holds exactly it.
void copy_framed(capnp::MessageBuilder& message, std::span<std::uint8_t> destination) {
  KJ_REQUIRE(framed_size(message) == destination.size(),
             "the destination does not hold exactly the message", destination.size());
  std::size_t at = 0;
  put_framed(message, [&](std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(destination.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  });
}

}  // namespace

std::optional<std::size_t> MessageWriter::one_segment_bytes(std::uint64_t message_words) noexcept {
  if (message_words > max_segment_words) return std::nullopt;
  return one_segment_table_bytes + static_cast<std::size_t>(message_words) * framing_word_bytes;
}

MessageWriter::MessageWriter(std::vector<std::uint8_t>& sink, std::uint64_t message_words)
    : sink_(&sink), start_(sink.size()), message_words_(message_words) {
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
  write_u32_le(0);  // one segment
  write_u32_le(static_cast<std::uint32_t>(message_words));
}

MessageWriter::MessageWriter(std::span<std::uint8_t> destination, std::uint64_t message_words,
                             BufferContents contents)
    : destination_(destination),
      destination_zeroed_(contents == BufferContents::zeros),
      message_words_(message_words) {
  if (message_words > max_segment_words) {
    on_heap_.emplace();
    return;
  }
  KJ_REQUIRE(destination.size() == *one_segment_bytes(message_words),
             "the destination does not hold exactly the message", destination.size());
  if (reinterpret_cast<std::uintptr_t>(destination.data()) % alignof(capnp::word) != 0) {
    on_heap_.emplace(static_cast<unsigned>(message_words), capnp::AllocationStrategy::FIXED_SIZE);
    return;
  }
  write_u32_le(0);
  write_u32_le(static_cast<std::uint32_t>(message_words));
}

MessageWriter::~MessageWriter() {
  // The builders go before the bytes they may point into.
  in_place_.reset();
  on_heap_.reset();
  if (!committed_ && sink_ != nullptr) sink_->resize(start_);
}

std::size_t MessageWriter::written() const noexcept {
  return sink_ != nullptr ? sink_->size() : destination_written_;
}

std::uint8_t* MessageWriter::bytes() noexcept {
  return sink_ != nullptr ? sink_->data() : destination_.data();
}

void MessageWriter::write_zeros(std::size_t count) {
  if (sink_ != nullptr) {
    sink_->resize(sink_->size() + count);
    return;
  }
  if (!destination_zeroed_) std::memset(destination_.data() + destination_written_, 0, count);
  destination_written_ += count;
}

void MessageWriter::write_copy(std::span<const std::uint8_t> bytes) {
  if (sink_ != nullptr) {
    // Within the reserved capacity, so nothing moves.
    sink_->insert(sink_->end(), bytes.begin(), bytes.end());
    return;
  }
  if (!bytes.empty())
    std::memcpy(destination_.data() + destination_written_, bytes.data(), bytes.size());
  destination_written_ += bytes.size();
}

void MessageWriter::write_u32_le(std::uint32_t value) {
  write_copy(u32_le(value));
}

std::size_t MessageWriter::message_end() const noexcept {
  return start_ + one_segment_table_bytes +
         static_cast<std::size_t>(message_words_) * framing_word_bytes;
}

void MessageWriter::zero_words_until(std::uint64_t word) {
  const std::size_t message_start = start_ + one_segment_table_bytes;
  KJ_REQUIRE(in_place() && !in_place_ && word <= message_words_ &&
                 message_start + static_cast<std::size_t>(word) * framing_word_bytes >= written(),
             "zero words beyond the message or behind what was written");
  write_zeros(message_start + static_cast<std::size_t>(word) * framing_word_bytes - written());
}

std::size_t MessageWriter::padded_room(std::size_t count) const {
  const std::size_t padded =
      (count + framing_word_bytes - 1) / framing_word_bytes * framing_word_bytes;
  KJ_REQUIRE(in_place() && !in_place_ && padded <= message_end() - written(),
             "bytes beyond the message");
  return padded;
}

const std::uint8_t* MessageWriter::append_bytes(std::span<const std::uint8_t> bytes) {
  const std::size_t padded = padded_room(bytes.size());
  const std::size_t at = written();
  write_copy(bytes);
  write_zeros(padded - bytes.size());
  return this->bytes() + at;
}

std::span<std::uint8_t> MessageWriter::append_room(std::size_t count) {
  const std::size_t padded = padded_room(count);
  const std::size_t at = written();
  write_zeros(padded);
  return {bytes() + at, count};
}

capnp::MessageBuilder& MessageWriter::builder() {
  if (on_heap_) return *on_heap_;
  if (!in_place_) {
    KJ_REQUIRE(written() <= message_end(), "message bytes beyond the message");
    write_zeros(message_end() - written());
    auto* const words = reinterpret_cast<capnp::word*>(bytes() + start_ + one_segment_table_bytes);
    in_place_.emplace(kj::arrayPtr(words, static_cast<std::size_t>(message_words_)));
  }
  return *in_place_;
}

void MessageWriter::commit() {
  if (on_heap_ && sink_ != nullptr) {
    append_framed(*on_heap_, *sink_);
  } else if (on_heap_) {
    copy_framed(*on_heap_, destination_);
  } else {
    KJ_REQUIRE(in_place_.has_value(), "a message committed before it was built");
    in_place_->requireFilled();
  }
  committed_ = true;
}

}  // namespace quv_package::detail
