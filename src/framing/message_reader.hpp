// Reading the standard stream framing of both formats.
//
// - The segment table is checked against the bytes present before anything is allocated, and
//   parsed once: the platform's reader is handed the segments it found.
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

#include "quv_package/error.hpp"
#include "wire/segments.hpp"

namespace quv_package::detail {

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

  // The message's segments, for questions the platform's reader does not answer.
  [[nodiscard]] const wire::Segments& segments() const noexcept { return segments_; }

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
                wire::Segments segments, std::unique_ptr<capnp::SegmentArrayMessageReader> reader)
      : message_(message),
        copy_(std::move(copy)),
        segments_(std::move(segments)),
        reader_(std::move(reader)) {}

  std::span<const std::uint8_t> message_;
  kj::Array<capnp::word> copy_;  // the message's words, only when the source was misaligned
  wire::Segments segments_;      // the reader keeps a view of its array, which moves along
  std::unique_ptr<capnp::SegmentArrayMessageReader> reader_;
};

}  // namespace quv_package::detail
