// Reading the standard stream framing of both formats: the segment table is checked against the
// bytes present before anything is allocated; an 8-byte aligned source is read in place, any other
// is copied once into aligned words. Writing is message_writer.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "capnp_error.hpp"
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

// One framed message parsed from the start of a byte span; bytes after it are ignored. When the
// span is 8-byte aligned the message is read in place, so the span must outlive this object.
class FramedMessage {
 public:
  // Fails with Capnp for a malformed or truncated framing.
  [[nodiscard]] static std::expected<FramedMessage, PackageError> parse(
      std::span<const std::uint8_t> source);

  // The root struct. Throws kj::Exception for a malformed root pointer: call it inside
  // guard_capnp.
  template <class Root>
  [[nodiscard]] typename Root::Reader root() {
    return reader_->getRoot<Root>();
  }

 private:
  FramedMessage(kj::Array<capnp::word> copy, std::unique_ptr<capnp::FlatArrayMessageReader> reader)
      : copy_(std::move(copy)), reader_(std::move(reader)) {}

  kj::Array<capnp::word> copy_;  // the message's words, only when the source was misaligned
  std::unique_ptr<capnp::FlatArrayMessageReader> reader_;
};

// Parses the framed message at the start of `source` and hands its root `Root` reader to `convert`,
// which returns std::expected<T, PackageError>. Framing, root and pointer failures come back as
// Capnp; nothing of the message outlives the call.
template <class Root, class Convert>
[[nodiscard]] auto read_framed_message(std::span<const std::uint8_t> source, Convert&& convert)
    -> std::invoke_result_t<Convert&&, typename Root::Reader> {
  using Result = std::invoke_result_t<Convert&&, typename Root::Reader>;
  return guard_capnp([&]() -> Result {
    auto message = FramedMessage::parse(source);
    if (!message) return std::unexpected(message.error());
    return std::forward<Convert>(convert)(message->template root<Root>());
  });
}

}  // namespace quv_package::detail
