/*
 * Builds a message's record budget and refuses charges against it. The allowance is derived from
 * the message's size, and a refusal spends the remaining budget before it returns a Capnp error.
 */
#include "record_budget.hpp"

#include <limits>

#include <fmt/format.h>

#include "checked_math.hpp"
#include "quv_package/format.hpp"

namespace quv_package::detail {

// If message_bytes times the ratio overflows, the allowance becomes the largest size_t.
RecordBudget::RecordBudget(std::size_t message_bytes) noexcept
    : message_bytes_(message_bytes),
      left_(checked_mul(message_bytes, record_bytes_per_message_byte)
                .value_or(std::numeric_limits<std::size_t>::max())) {}

std::unexpected<PackageError> RecordBudget::refuse(std::size_t count, std::size_t element_bytes) {
  // Spent, so every later nonzero charge also fails.
  left_ = 0;
  return std::unexpected(PackageError::capnp(CapnpError{
      CapnpError::Kind::Failed,
      fmt::format("{} elements of {} bytes need more memory than a message of {} bytes may take "
                  "({} bytes per message byte)",
                  count, element_bytes, message_bytes_, record_bytes_per_message_byte)}));
}

}  // namespace quv_package::detail
