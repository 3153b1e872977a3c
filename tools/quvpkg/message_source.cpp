#include "message_source.hpp"

#include <cstring>
#include <optional>

#include <kj/exception.h>

#include "quv_package/format.hpp"

namespace quvpkg {
// The readers' own traversal bound, so no walk visits the same bytes without end.
MessageSource::MessageSource(kj::Array<capnp::word> copy, kj::ArrayPtr<const capnp::word> words,
                             std::size_t message_bytes)
    : copy_(kj::mv(copy)),
      words_(words),
      message_bytes_(message_bytes),
      reader_(std::make_unique<capnp::FlatArrayMessageReader>(
          words_, quv_package::capnp_reader_options(words_.size()))) {}

std::expected<MessageSource, quv_package::PackageError> MessageSource::open(
    std::span<const std::uint8_t> bytes) {
  const auto message_bytes = quv_package::framed_message_size(bytes);
  if (!message_bytes) return std::unexpected(message_bytes.error());
  // A framed message is a whole number of words.
  const std::size_t word_count = *message_bytes / sizeof(capnp::word);
  kj::Array<capnp::word> copy;
  const auto* words = reinterpret_cast<const capnp::word*>(bytes.data());
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(capnp::word) != 0) {
    copy = kj::heapArray<capnp::word>(word_count);
    std::memcpy(copy.begin(), bytes.data(), word_count * sizeof(capnp::word));
    words = copy.begin();
  }
  try {
    return MessageSource(kj::mv(copy), kj::arrayPtr(words, word_count), *message_bytes);
  } catch (const kj::Exception&) {
    // The framing was checked above, so the platform's reader does not refuse it; should it
    // still, the message is damaged in the same way.
    return std::unexpected(quv_package::PackageError::capnp(
        {quv_package::CapnpError::Kind::Failed, "malformed segment table"}));
  }
}

std::size_t MessageSource::segment_table_bytes() const {
  // The first word starts with the segment count minus one, little-endian.
  std::uint32_t count_minus_one = 0;
  const auto* first = reinterpret_cast<const std::uint8_t*>(words_.begin());
  for (std::size_t i = 0; i < sizeof(count_minus_one); ++i) {
    count_minus_one |= static_cast<std::uint32_t>(first[i]) << (8 * i);
  }
  return (std::size_t{count_minus_one} + 1) / 2 * sizeof(capnp::word) + sizeof(capnp::word);
}

std::optional<std::size_t> root_pointer_count(std::span<const std::uint8_t> bytes) {
  auto source = MessageSource::open(bytes);
  if (!source) return std::nullopt;
  try {
    return source->root<capnp::AnyStruct>().getPointerSection().size();
  } catch (const kj::Exception&) {
    return std::nullopt;
  }
}

}  // namespace quvpkg
