// Reading the standard stream framing of both formats.
//
// - The segment table is checked against the bytes present before anything is allocated.
// - An 8-byte aligned source is read in place; any other is copied once into aligned words.
// - The root pointer is checked while parsing, so that its failure names it; past that, nothing
//   here catches the platform's exceptions: the public operation that reads guards the whole read
//   once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include <capnp/blob.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include "quv_package/error.hpp"

namespace quv_package::detail {

struct SegmentTable {
  std::size_t table_bytes = 0;    // count, sizes and padding
  std::size_t message_bytes = 0;  // table and segments together
};

// Reads the segment table at the start of `source`. Fails with Capnp when the table announces no
// segments or 512 or more, or when `source` ends before the table or the segments it announces.
[[nodiscard]] std::expected<SegmentTable, PackageError> parse_segment_table(
    std::span<const std::uint8_t> source);

// The path a failure of the root pointer names.
inline constexpr std::string_view root_path = "(root)";

// One framed message parsed from the start of a byte span under `capnp_reader_options()`; bytes
// after it are ignored. The span must outlive this object.
class FramedMessage {
 public:
  // Fails with Capnp for a malformed or truncated framing, or a root pointer that is not a struct
  // pointer inside the message (path "(root)"). Throws only std::bad_alloc.
  [[nodiscard]] static std::expected<FramedMessage, PackageError> parse(
      std::span<const std::uint8_t> source);

  // The root struct; a null root pointer reads as an empty struct. Cannot fail once the message
  // was parsed.
  template <class Root>
  [[nodiscard]] typename Root::Reader root() {
    return reader_->getRoot<Root>();
  }

  // Bytes of the framed message: table, padding and segments.
  [[nodiscard]] std::size_t message_bytes() const noexcept { return message_.size(); }

  // The framed message as the words the reader reads: the source, or its aligned copy.
  [[nodiscard]] std::span<const capnp::word> words() const noexcept {
    if (copy_ != nullptr) return {copy_.begin(), copy_.size()};
    return {reinterpret_cast<const capnp::word*>(message_.data()),
            message_.size() / sizeof(capnp::word)};
  }

  // The bytes of `data`, a field of this message, as they lie in the source span (not in the
  // aligned copy that a misaligned source was read from).
  [[nodiscard]] std::span<const std::uint8_t> in_source(capnp::Data::Reader data) const noexcept;

 private:
  FramedMessage(std::span<const std::uint8_t> message, kj::Array<capnp::word> copy,
                std::unique_ptr<capnp::FlatArrayMessageReader> reader)
      : message_(message), copy_(std::move(copy)), reader_(std::move(reader)) {}

  std::span<const std::uint8_t> message_;
  kj::Array<capnp::word> copy_;  // the message's words, only when the source was misaligned
  std::unique_ptr<capnp::FlatArrayMessageReader> reader_;
};

}  // namespace quv_package::detail
