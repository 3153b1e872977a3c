#include "quv_package/format.hpp"

#include <kj/common.h>

#include "checked_math.hpp"

namespace quv_package {
namespace {

// Readers that visit every object of a message once traverse at most the message's own words. A
// message whose pointers all lead to one large object (a list of texts that share one blob) would
// make a reader copy that object once per pointer, many times the message's size. Bounding the
// traversal by a small multiple of the message's own size refuses such a message with Capnp, while
// no honest message is ever refused for its size; the slack covers the smallest messages.
constexpr std::uint64_t traversal_per_message_word = 2;
constexpr std::uint64_t traversal_slack_words = 64;

}  // namespace

capnp::ReaderOptions capnp_reader_options() noexcept {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  return options;
}

capnp::ReaderOptions capnp_reader_options(std::size_t message_words) noexcept {
  capnp::ReaderOptions options = capnp_reader_options();
  const auto limit = detail::checked_mul(std::uint64_t{message_words}, traversal_per_message_word)
                         .and_then([](std::uint64_t words) {
                           return detail::checked_add(words, traversal_slack_words);
                         });
  if (limit) options.traversalLimitInWords = *limit;
  return options;
}

}  // namespace quv_package
