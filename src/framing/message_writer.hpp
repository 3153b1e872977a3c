// Appends one message in the standard stream framing to a byte vector, writing each byte once
// where it can.
//
// - In place: the message is one segment built right inside the vector, behind a one-segment
//   table. The vector grows by the message's exact size, filled in the order in which the builder
//   will allocate: zeros wherever the builder writes fields (it expects zeroed memory), and a
//   record's bytes wherever it will find data that it need not copy. A builder over that memory
//   then writes the rest.
// - On the heap: where that cannot work (a message beyond one segment's limit, or a vector whose
//   end is not word-aligned), the message is built on the heap and appended framed. Up to one
//   segment's limit it is still one segment laid out the same way, so equal records give
//   identical bytes on both paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <capnp/message.h>

namespace quv_package::detail {

class MessageWriter {
 public:
  // Prepares to append a message of exactly `message_words` words (root pointer included) to
  // `sink`, reserving room for it. Throws std::bad_alloc when the sink cannot grow; `sink` is then
  // unchanged.
  MessageWriter(std::vector<std::uint8_t>& sink, std::uint64_t message_words);
  // Takes back everything appended to `sink` unless `commit` finished the message, so the sink
  // then holds exactly its former bytes.
  ~MessageWriter();
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  [[nodiscard]] bool in_place() const noexcept { return !on_heap_; }

  // In place only, before `builder`: the next `words` words of the message are zero.
  void append_zero_words(std::uint64_t words);
  // In place only, before `builder`: the next bytes of the message are `bytes`, padded with zeros
  // to whole words. Returns where they begin.
  [[nodiscard]] const std::uint8_t* append_bytes(std::span<const std::uint8_t> bytes);
  // In place only, before `builder`: room for the next `count` bytes of the message, padded with
  // zeros to whole words, for the caller to fill.
  [[nodiscard]] std::span<std::uint8_t> append_room(std::size_t count);

  // The builder of the message. In place, the words not appended yet are zeroed first.
  [[nodiscard]] capnp::MessageBuilder& builder();

  // Finishes the message: in place, checks that the builder used exactly the announced words
  // (kj::Exception otherwise); on the heap, appends the framed message (std::bad_alloc when the
  // sink cannot grow).
  void commit();

 private:
  [[nodiscard]] std::size_t message_end() const noexcept;
  // `count` bytes rounded up to whole words, checked to fit the rest of the message.
  [[nodiscard]] std::size_t padded_room(std::size_t count) const;

  std::vector<std::uint8_t>& sink_;
  std::size_t start_;  // where the segment table begins
  std::uint64_t message_words_;
  std::optional<capnp::FlatMessageBuilder> in_place_;
  std::optional<capnp::MallocMessageBuilder> on_heap_;
  bool committed_ = false;
};

}  // namespace quv_package::detail
