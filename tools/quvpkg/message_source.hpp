// A framed message opened with the platform's reader, for what the tool reads of a message
// itself (the size breakdown, where a refused message is damaged, which format a file holds).
//
// The traversal is bounded as the library's readers bound theirs: by a small multiple of the
// message's own size, so no walk can visit the same bytes without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <kj/array.h>

#include "quv_package/error.hpp"

namespace quvpkg {

class MessageSource {
 public:
  // Reads the framed message at the start of `bytes` in place, so `bytes` must outlive the
  // source; only a source that is not 8-byte aligned is copied into aligned words. Fails with the
  // library's framing error (kind Capnp) when the segment table is malformed or truncated.
  [[nodiscard]] static std::expected<MessageSource, quv_package::PackageError> open(
      std::span<const std::uint8_t> bytes);

  // The root as `Root`; throws kj::Exception when the root pointer is malformed.
  template <class Root>
  [[nodiscard]] typename Root::Reader root() {
    return reader_->getRoot<Root>();
  }
  [[nodiscard]] capnp::MessageReader& reader() { return *reader_; }
  [[nodiscard]] std::size_t message_bytes() const { return message_bytes_; }
  // The segment table: segment count, one size per segment, padding to a whole word.
  [[nodiscard]] std::size_t segment_table_bytes() const;

 private:
  MessageSource(kj::Array<capnp::word> copy, kj::ArrayPtr<const capnp::word> words,
                std::size_t message_bytes);

  kj::Array<capnp::word> copy_;  // only when the source was misaligned
  kj::ArrayPtr<const capnp::word> words_;
  std::size_t message_bytes_ = 0;
  std::unique_ptr<capnp::FlatArrayMessageReader> reader_;
};

// The number of pointers of the root struct at the start of `bytes`, or nothing when there is no
// readable root. Tells the formats apart without reading further: a package's root has twelve
// pointers, a profile report's one.
[[nodiscard]] std::optional<std::size_t> root_pointer_count(std::span<const std::uint8_t> bytes);

}  // namespace quvpkg
