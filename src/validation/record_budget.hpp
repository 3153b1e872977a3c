// What the readers may keep for the records of one message, tied to the message's size (see
// `record_bytes_bound` in format.hpp).
//
// The platform's reader charges nothing for a list's elements beyond the words they occupy, yet
// every element becomes a record of up to a few hundred bytes, and pointers may lead to one object
// many times. The readers therefore charge every list its records' size before they allocate it,
// and every text and data field its bytes before they copy it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <capnp/common.h>

#include "quv_package/error.hpp"
#include "support/checked_math.hpp"

namespace quv_package::detail {

class RecordBudget {
 public:
  // The budget of a message of `message_bytes` framed bytes.
  explicit RecordBudget(std::size_t message_bytes) noexcept;

  // Takes a list of `count` elements of `element_bytes` each from what is left. Fails with Capnp,
  // "a list of N elements needs more memory than readers allow for a message of M bytes", when
  // that is more than what is left; the budget is then spent. Inline: every list of a message is
  // charged.
  [[nodiscard]] std::expected<void, PackageError> charge_list(std::size_t count,
                                                              std::size_t element_bytes) {
    const auto bytes = checked_mul(count, element_bytes);
    if (!bytes || *bytes > left_) return refuse("a list of", count, "elements");
    left_ -= *bytes;
    return {};
  }

  template <class Record>
  [[nodiscard]] std::expected<void, PackageError> charge_records(std::size_t count) {
    return charge_list(count, sizeof(Record));
  }

  // A text of `length` bytes copied into a string: what the string allocates, nothing for a text
  // that fits the string's own buffer.
  [[nodiscard]] std::expected<void, PackageError> charge_text(std::size_t length) {
    if (length <= string_inline_capacity) return {};
    if (length >= left_) return refuse("a text of", length, "bytes");
    left_ -= length + 1;
    return {};
  }

  // Data of `bytes` bytes.
  [[nodiscard]] std::expected<void, PackageError> charge_data(std::size_t bytes) {
    if (bytes > left_) return refuse("data of", bytes, "bytes");
    left_ -= bytes;
    return {};
  }

 private:
  static constexpr std::size_t string_inline_capacity = std::string().capacity();

  [[nodiscard]] std::unexpected<PackageError> refuse(std::string_view what, std::size_t count,
                                                     std::string_view unit);

  std::size_t message_bytes_;
  std::size_t left_;
};

// The budget of a public conversion, which sees only a part of some message: the part's own size.
template <class Reader>
[[nodiscard]] RecordBudget budget_of_part(Reader reader) {
  return RecordBudget(static_cast<std::size_t>(reader.totalSize().wordCount) * sizeof(capnp::word));
}

}  // namespace quv_package::detail
