#include "message_source.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include <kj/exception.h>

#include "quv_package/format.hpp"

namespace quvpkg {
namespace {

// The readers' bound: twice the message's words plus slack for the smallest messages.
constexpr std::uint64_t traversal_per_message_word = 2;
constexpr std::uint64_t traversal_slack_words = 64;

capnp::ReaderOptions bounded_options(std::size_t message_words) {
  auto options = quv_package::capnp_reader_options();
  const std::uint64_t words = message_words;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  options.traversalLimitInWords =
      words > (most - traversal_slack_words) / traversal_per_message_word
          ? most
          : words * traversal_per_message_word + traversal_slack_words;
  return options;
}

}  // namespace

MessageSource::MessageSource(kj::Array<capnp::word> words, std::size_t message_bytes)
    : words_(kj::mv(words)),
      message_bytes_(message_bytes),
      reader_(std::make_unique<capnp::FlatArrayMessageReader>(words_.asPtr(),
                                                              bounded_options(words_.size()))) {}

std::expected<MessageSource, quv_package::PackageError> MessageSource::open(
    std::span<const std::uint8_t> bytes) {
  const auto message_bytes = quv_package::framed_message_size(bytes);
  if (!message_bytes) return std::unexpected(message_bytes.error());
  // A framed message is a whole number of words.
  auto words = kj::heapArray<capnp::word>(*message_bytes / sizeof(capnp::word));
  std::memcpy(words.begin(), bytes.data(), words.size() * sizeof(capnp::word));
  try {
    return MessageSource(kj::mv(words), *message_bytes);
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
