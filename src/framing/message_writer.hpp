// Writes one message in the standard stream framing, appended to a byte vector or filling a
// caller's buffer of exactly its size, writing each byte once where it can.
//
// - In place: the message is one segment built right inside the vector, behind a one-segment
//   table. The vector grows by the message's exact size, filled in the order in which the builder
//   will allocate: zeros wherever the builder writes fields (it expects zeroed memory), and a
//   record's bytes wherever it will find data that it need not copy. A builder over that memory
//   then writes the rest. A buffer known to hold zeros already (fresh anonymous memory) is left
//   untouched wherever it should be zero, so room for bytes the caller writes elsewhere never
//   becomes resident.
// - On the heap: where that cannot work (a message beyond one segment's limit, or a vector whose
//   end is not word-aligned), the message is built on the heap and appended framed. Up to one
//   segment's limit it is still one segment laid out the same way, so equal records give
//   identical bytes on both paths. A caller's buffer is then filled from the heap at `commit`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <capnp/message.h>

namespace quv_package::detail {

// Whether a caller's buffer holds zeros already.
enum class BufferContents { any, zeros };

class MessageWriter {
 public:
  // The framed size of a message of `message_words` words built as one segment; none when it
  // needs more than one segment, whose layout only the build decides.
  [[nodiscard]] static std::optional<std::size_t> one_segment_bytes(
      std::uint64_t message_words) noexcept;

  // Prepares to append a message of exactly `message_words` words (root pointer included) to
  // `sink`, reserving room for it. Throws std::bad_alloc when the sink cannot grow; `sink` is then
  // unchanged.
  MessageWriter(std::vector<std::uint8_t>& sink, std::uint64_t message_words);
  // Prepares to fill `destination` with a message of exactly `message_words` words. Unless the
  // message needs more than one segment, `destination` must hold exactly
  // `one_segment_bytes(message_words)` bytes; `commit` checks that it does in any case
  // (kj::Exception otherwise). Nothing is taken back: a failed build leaves its bytes undefined.
  MessageWriter(std::span<std::uint8_t> destination, std::uint64_t message_words,
                BufferContents contents);
  // Takes back everything appended to a vector unless `commit` finished the message, so the sink
  // then holds exactly its former bytes.
  ~MessageWriter();
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  [[nodiscard]] bool in_place() const noexcept { return !on_heap_; }

  // In place only, before `builder`: the words from the next one up to message word `word` (the
  // root pointer is word 0) are zero.
  void zero_words_until(std::uint64_t word);
  // In place only, before `builder`: the next bytes of the message are `bytes`, padded with zeros
  // to whole words. Returns where they begin.
  [[nodiscard]] const std::uint8_t* append_bytes(std::span<const std::uint8_t> bytes);
  // In place only, before `builder`: room for the next `count` bytes of the message, padded with
  // zeros to whole words, for the caller to fill (or, in a buffer of zeros, to leave untouched
  // and write elsewhere).
  [[nodiscard]] std::span<std::uint8_t> append_room(std::size_t count);

  // The builder of the message. In place, the words not appended yet are zeroed first.
  [[nodiscard]] capnp::MessageBuilder& builder();

  // Finishes the message: in place, checks that the builder used exactly the announced words
  // (kj::Exception otherwise); on the heap, appends the framed message (std::bad_alloc when the
  // sink cannot grow) or copies it into the caller's buffer.
  void commit();

 private:
  [[nodiscard]] std::size_t message_end() const noexcept;
  // `count` bytes rounded up to whole words, checked to fit the rest of the message.
  [[nodiscard]] std::size_t padded_room(std::size_t count) const;
  // The bytes written so far, segment table included, and where they begin.
  [[nodiscard]] std::size_t written() const noexcept;
  [[nodiscard]] std::uint8_t* bytes() noexcept;
  // Writes the next `count` bytes as zeros (left as they are in a buffer of zeros).
  void write_zeros(std::size_t count);
  void write_copy(std::span<const std::uint8_t> bytes);
  void write_u32_le(std::uint32_t value);

  std::vector<std::uint8_t>* sink_ = nullptr;  // null when filling a caller's buffer
  std::span<std::uint8_t> destination_{};
  bool destination_zeroed_ = false;
  std::size_t destination_written_ = 0;
  std::size_t start_ = 0;  // where the segment table begins
  std::uint64_t message_words_;
  std::optional<capnp::FlatMessageBuilder> in_place_;
  std::optional<capnp::MallocMessageBuilder> on_heap_;
  bool committed_ = false;
};

}  // namespace quv_package::detail
