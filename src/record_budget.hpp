// What the readers may allocate for the records of one message, tied to the message's size.
//
// The platform's traversal limit charges a list of empty structs one word per element at most, yet
// every element becomes a record of up to a few hundred bytes. The readers therefore charge every
// list its records' size before they allocate it, and every text and data field its bytes, against
// `record_bytes_per_message_byte` bytes per byte of message.
#pragma once

#include <cstddef>
#include <expected>

#include <capnp/common.h>

#include "checked_math.hpp"
#include "quv_package/error.hpp"

namespace quv_package::detail {

class RecordBudget {
 public:
  // The budget of a message of `message_bytes` framed bytes.
  explicit RecordBudget(std::size_t message_bytes) noexcept;

  // Takes `count` × `element_bytes` from what is left. Fails with Capnp, naming the count and the
  // message's size, when that is more than what is left; the budget is then spent. Inline: every
  // list and text of a message is charged.
  [[nodiscard]] std::expected<void, PackageError> charge(std::size_t count,
                                                         std::size_t element_bytes) {
    const auto bytes = checked_mul(count, element_bytes);
    if (!bytes || *bytes > left_) return refuse(count, element_bytes);
    left_ -= *bytes;
    return {};
  }

  template <class Record>
  [[nodiscard]] std::expected<void, PackageError> charge_records(std::size_t count) {
    return charge(count, sizeof(Record));
  }

 private:
  [[nodiscard]] std::unexpected<PackageError> refuse(std::size_t count, std::size_t element_bytes);

  std::size_t message_bytes_;
  std::size_t left_;
};

// The budget of a public conversion, which sees only a part of some message: the part's own size.
template <class Reader>
[[nodiscard]] RecordBudget budget_of_part(Reader reader) {
  return RecordBudget(static_cast<std::size_t>(reader.totalSize().wordCount) * sizeof(capnp::word));
}

}  // namespace quv_package::detail
