#include "wire/segments.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

namespace quv_package::wire {
namespace {

std::uint32_t table_entry(std::span<const Word> message, std::size_t index) {
  std::uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(message.data()) + 4 * index,
              sizeof value);
  return value;
}

// The target of a struct or list pointer at word `at` of `segment`: an offset that leaves the
// segment lands at its end, where only an empty object fits.
thread_local const Segments* reading = nullptr;

Target near_target(Pointer pointer, std::span<const Word> segment, std::uint64_t at) {
  const std::int64_t start = static_cast<std::int64_t>(at) + 1 + pointer.offset();
  const bool inside = start >= 0 && static_cast<std::uint64_t>(start) <= segment.size();
  return Target{pointer, segment, inside ? static_cast<std::uint64_t>(start) : segment.size()};
}

}  // namespace

Pointer Pointer::at(const Word* word) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, word, sizeof bits);
  return Pointer(bits);
}

Segments Segments::of(std::span<const Word> message) {
  Segments made;
  const std::uint32_t count = table_entry(message, 0) + 1;
  std::size_t start = count / 2 + 1;
  made.segments_.reserve(count);
  for (std::uint32_t index = 1; index <= count; ++index) {
    const std::size_t words = table_entry(message, index);
    made.segments_.emplace_back(message.data() + start, words);
    start += words;
  }
  return made;
}

std::optional<std::span<const Word>> Segments::segment(std::uint32_t id) const noexcept {
  if (id >= segments_.size()) return std::nullopt;
  return std::span<const Word>(segments_[id].begin(), segments_[id].size());
}

std::optional<std::span<const Word>> Segments::segment_of(const Word* word) const noexcept {
  // The segments follow one another in the message, so the one that can hold `word` is the last
  // that starts at or before it (after any empty ones that start there too).
  const std::less<const Word*> before;
  const auto after = std::ranges::upper_bound(segments_, word, before,
                                              [](const auto& segment) { return segment.begin(); });
  if (after == segments_.begin()) return std::nullopt;
  const auto& segment = *std::prev(after);
  if (!before(word, segment.end())) return std::nullopt;
  return std::span<const Word>(segment.begin(), segment.size());
}

std::expected<Target, MessageDamage> Segments::follow(const Word* at) const {
  const auto home = segment_of(at);
  if (!home) return std::unexpected(MessageDamage::malformed_pointer);
  const Pointer pointer = Pointer::at(at);
  if (pointer.kind() != Pointer::Kind::far) {
    return near_target(pointer, *home, static_cast<std::uint64_t>(at - home->data()));
  }
  const auto landing = segment(pointer.pad_segment());
  if (!landing) return std::unexpected(MessageDamage::far_pointer);
  const Target pad{pointer, *landing, pointer.pad_word()};
  if (!pad.holds(pointer.is_double_far() ? 2 : 1)) {
    return std::unexpected(MessageDamage::far_pointer);
  }
  const Word* pad_word = landing->data() + pad.start;
  if (!pointer.is_double_far()) return near_target(Pointer::at(pad_word), *landing, pad.start);
  // A double-far pad: a far pointer to the object's segment and word, then the object's tag.
  const Pointer object = Pointer::at(pad_word);
  const auto content = segment(object.pad_segment());
  if (!content || object.kind() != Pointer::Kind::far) {
    return std::unexpected(MessageDamage::far_pointer);
  }
  return Target{Pointer::at(pad_word + 1), *content, object.pad_word()};
}

ReadingMessage::ReadingMessage(const Segments& segments) noexcept : previous_(reading) {
  reading = &segments;
}

ReadingMessage::~ReadingMessage() {
  reading = previous_;
}

const Segments* ReadingMessage::current() noexcept {
  return reading;
}

}  // namespace quv_package::wire
