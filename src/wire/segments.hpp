// The segments of one framed message, found once from its segment table, and the pointer words in
// them: where a pointer leads, following far and double-far pointers, with every bound checked the
// way the platform's reader checks it.
//
// - A pointer word's low two bits give its kind: struct, list, far or other (a capability).
// - A struct or list pointer's target lies in the pointer's own segment, at a signed word offset
//   from the word after the pointer; an offset that leaves the segment lands at its end.
// - A far pointer names a segment and a landing pad in it: one pointer word, or for a double-far
//   pointer a far pointer to the object followed by the object's tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <capnp/common.h>
#include <kj/common.h>

#include "quv_package/error.hpp"

namespace quv_package::wire {

using Word = capnp::word;

// One pointer word, decoded on demand.
class Pointer {
 public:
  enum class Kind : std::uint8_t { structure = 0, list = 1, far = 2, other = 3 };

  [[nodiscard]] static Pointer at(const Word* word) noexcept;

  [[nodiscard]] bool is_null() const noexcept { return bits_ == 0; }
  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(bits_ & 3U); }
  // Struct and list pointers: the signed word offset of the target from the next word.
  [[nodiscard]] std::int32_t offset() const noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits_)) >> 2;
  }
  // Struct pointers and composite tags: the sections' sizes.
  [[nodiscard]] std::uint16_t data_words() const noexcept {
    return static_cast<std::uint16_t>(bits_ >> 32U);
  }
  [[nodiscard]] std::uint16_t pointer_count() const noexcept {
    return static_cast<std::uint16_t>(bits_ >> 48U);
  }
  [[nodiscard]] std::uint64_t struct_words() const noexcept {
    return std::uint64_t{data_words()} + pointer_count();
  }
  // A composite tag's element count.
  [[nodiscard]] std::uint32_t tag_elements() const noexcept {
    return static_cast<std::uint32_t>(bits_) >> 2U;
  }
  // List pointers: the element size and the count (of words, for a composite list).
  [[nodiscard]] capnp::ElementSize element_size() const noexcept {
    return static_cast<capnp::ElementSize>((bits_ >> 32U) & 7U);
  }
  [[nodiscard]] std::uint32_t list_count() const noexcept {
    return static_cast<std::uint32_t>(bits_ >> 35U);
  }
  // Far pointers: double or not, the landing pad's word and segment.
  [[nodiscard]] bool is_double_far() const noexcept { return (bits_ & 4U) != 0; }
  [[nodiscard]] std::uint32_t pad_word() const noexcept {
    return static_cast<std::uint32_t>(bits_) >> 3U;
  }
  [[nodiscard]] std::uint32_t pad_segment() const noexcept {
    return static_cast<std::uint32_t>(bits_ >> 32U);
  }

 private:
  explicit Pointer(std::uint64_t bits) noexcept : bits_(bits) {}
  std::uint64_t bits_;
};

// Where a followed pointer leads: the pointer that describes the object (the landing pad, or the
// tag of a double-far pad), and the object's first word as an index into its segment, which may
// lie at or past the segment's end.
struct Target {
  Pointer pointer;
  std::span<const Word> segment;
  std::uint64_t start = 0;

  // Whether `words` words from the start lie inside the segment.
  [[nodiscard]] bool holds(std::uint64_t words) const noexcept {
    return start <= segment.size() && segment.size() - start >= words;
  }
};

class Segments {
 public:
  // The segments of `message` (table included), whose table was checked against its size.
  [[nodiscard]] static Segments of(std::span<const Word> message);

  // The segments as the platform's segment reader takes them.
  [[nodiscard]] kj::ArrayPtr<const kj::ArrayPtr<const Word>> for_reader() const noexcept {
    return {segments_.data(), segments_.size()};
  }

  // The root pointer: the first word of the first segment; null when that segment is empty.
  [[nodiscard]] const Word* root() const noexcept {
    return segments_.front().size() == 0 ? nullptr : segments_.front().begin();
  }

  // The segment that holds `word`, if any.
  [[nodiscard]] std::optional<std::span<const Word>> segment_of(const Word* word) const noexcept;

  // Where the pointer at `pointer` (not null) leads. Fails with MessageDamage::far_pointer for a
  // far pointer whose segment or landing pad does not exist, and with malformed_pointer for a
  // pointer outside every segment.
  [[nodiscard]] std::expected<Target, MessageDamage> follow(const Word* pointer) const;

 private:
  [[nodiscard]] std::optional<std::span<const Word>> segment(std::uint32_t id) const noexcept;

  std::vector<kj::ArrayPtr<const Word>> segments_;
};

// Marks, for its lifetime, the message this thread reads, so that a failure met where only a
// struct of the message is at hand can be located in its segments. Scopes nest.
class ReadingMessage {
 public:
  explicit ReadingMessage(const Segments& segments) noexcept;
  ~ReadingMessage();
  ReadingMessage(const ReadingMessage&) = delete;
  ReadingMessage& operator=(const ReadingMessage&) = delete;

  // The segments of the innermost scope of this thread, if any.
  [[nodiscard]] static const Segments* current() noexcept;

 private:
  const Segments* previous_;
};

}  // namespace quv_package::wire
