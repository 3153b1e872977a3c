/*
 * Parses one framed message from the front of a byte span. The segment table is parsed first and
 * decides how many bytes belong to the message. The words are then read in place or from an
 * aligned copy, and a platform reader is built over them. in_source maps data fields read from
 * such a copy back into the caller's span.
 */
#include "framing/message_reader.hpp"

#include <cstring>
#include <string>
#include <utility>

#include <capnp/any.h>

#include "quv_package/capnp_options.hpp"
#include "quv_package/format.hpp"
#include "quv_package/stream_framing.hpp"
#include "support/capnp_error.hpp"
#include "wire/damage_check.hpp"
#include "wire/segment_table.hpp"

namespace quv_package::detail {

std::expected<FramedMessage, PackageError> FramedMessage::parse(
    std::span<const std::uint8_t> source) {
  const auto table = wire::parse_segment_table(source);
  if (!table) return std::unexpected(table.error());
  // Bytes past the message the table announces are dropped here, so trailing data never reaches
  // the reader.
  const auto message = source.first(table->message_bytes);
  const std::size_t word_count = message.size() / framing_word_bytes;

  kj::Array<capnp::word> copy;
  const auto* words = reinterpret_cast<const capnp::word*>(message.data());
  // The reader needs word-aligned memory, so a misaligned source is copied once; otherwise copy
  // stays empty, which in_source and words rely on.
  if (reinterpret_cast<std::uintptr_t>(message.data()) % alignof(capnp::word) != 0) {
    copy = kj::heapArray<capnp::word>(word_count);
    std::memcpy(copy.begin(), message.data(), message.size());
    words = copy.begin();
  }

  auto segments = wire::Segments::of({words, word_count});
  try {
    auto reader = std::make_unique<capnp::SegmentArrayMessageReader>(segments.for_reader(),
                                                                     capnp_reader_options());
    // Reading the root as any struct checks what reading it as the format's root checks.
    static_cast<void>(reader->getRoot<capnp::AnyStruct>());
    return FramedMessage(message, std::move(copy), std::move(segments), std::move(reader));
  } catch (const kj::Exception& exception) {
    // An empty first segment holds no root pointer, so no struct where the root belongs.
    const auto* root = segments.root();
    // Otherwise the damage is classified from the root pointer as it lies in the raw segments.
    const auto damage = root == nullptr ? MessageDamage::wrong_kind
                                        : wire::damage_at(&segments, root, wire::Expectation{});
    return std::unexpected(std::move(capnp_failure(exception, damage).in_field(root_path)));
  }
}

std::span<const std::uint8_t> FramedMessage::in_source(capnp::Data::Reader data) const noexcept {
  // Without a copy, field bytes already lie in the source; an empty field is returned as it is.
  if (copy_ == nullptr || data.size() == 0) return {data.begin(), data.size()};
  // A field's offset in the copy equals its offset in message_, since the copy is a byte-for-byte
  // memcpy of it.
  const auto offset =
      static_cast<std::size_t>(data.begin() - reinterpret_cast<const std::uint8_t*>(copy_.begin()));
  return message_.subspan(offset, data.size());
}

}  // namespace quv_package::detail
