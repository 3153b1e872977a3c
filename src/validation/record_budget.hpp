// What the readers may keep for the records of one message, tied to the message's size (see
// `record_bytes_bound` and `ReadOptions` in format.hpp).
//
// The platform's reader charges nothing for a list's elements beyond the words they occupy, yet
// every element becomes a record of up to a few hundred bytes, and pointers may lead to one object
// many times. The readers therefore charge every list what they keep for its elements before they
// allocate it, and every text and data field its bytes before they copy it. What a message's bytes
// pay for comes out of one account; elements that take less room on the wire than their charge
// (amplified elements) come out of an allowance of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <capnp/any.h>
#include <capnp/common.h>

#include "quv_package/error.hpp"
#include "quv_package/format.hpp"
#include "support/checked_math.hpp"

namespace quv_package::detail {

// The bits one element of `list` takes on the wire; 0 for an empty list.
[[nodiscard]] std::size_t wire_bits_per_element(capnp::AnyList::Reader list);

class RecordBudget {
 public:
  // The budget of a message of `message_bytes` framed bytes under `options`.
  RecordBudget(std::size_t message_bytes, const ReadOptions& options) noexcept;

  // Takes what a list of `count` elements, each `wire_bits` on the wire and keeping `kept_bytes`,
  // costs: `kept_bytes` each, at least one word. Fails with Capnp, "a list of N elements needs
  // more memory than readers allow for a message of M bytes", when that is more than what is left
  // of the account that pays for them; the budget is then spent. Inline: every list is charged.
  [[nodiscard]] std::expected<void, PackageError> charge_elements(std::size_t count,
                                                                  std::size_t wire_bits,
                                                                  std::size_t kept_bytes) {
    if (count == 0) return {};
    const std::size_t each = kept_bytes < word_bytes ? word_bytes : kept_bytes;
    const auto bytes = checked_mul(count, each);
    // The element's own bytes pay for 20 bytes of records each, or the allowance does.
    std::size_t& account =
        each * 8 <= record_bytes_per_message_byte * wire_bits ? paid_left_ : amplified_left_;
    if (!bytes || *bytes > account) return refuse("a list of", count, "elements");
    account -= *bytes;
    return {};
  }

  // The same for `list`, a reader of any list.
  template <class List>
  [[nodiscard]] std::expected<void, PackageError> charge_list(List list, std::size_t kept_bytes) {
    const capnp::AnyList::Reader any(list);
    if (any.size() == 0) return {};
    return charge_elements(any.size(), wire_bits_per_element(any), kept_bytes);
  }

  // A text of `length` bytes copied into a string: what the string allocates, nothing for a text
  // that fits the string's own buffer.
  [[nodiscard]] std::expected<void, PackageError> charge_text(std::size_t length) {
    if (length <= string_inline_capacity) return {};
    if (length >= paid_left_) return refuse("a text of", length, "bytes");
    paid_left_ -= length + 1;
    return {};
  }

  // Data of `bytes` bytes copied.
  [[nodiscard]] std::expected<void, PackageError> charge_data(std::size_t bytes) {
    if (bytes > paid_left_) return refuse("data of", bytes, "bytes");
    paid_left_ -= bytes;
    return {};
  }

 private:
  static constexpr std::size_t word_bytes = sizeof(capnp::word);
  static constexpr std::size_t string_inline_capacity = std::string().capacity();

  [[nodiscard]] std::unexpected<PackageError> refuse(std::string_view what, std::size_t count,
                                                     std::string_view unit);

  std::size_t message_bytes_;
  std::size_t paid_left_;       // what the message's bytes pay for
  std::size_t amplified_left_;  // the allowance of amplified elements
};

}  // namespace quv_package::detail
