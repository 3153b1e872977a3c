// What a record must satisfy to be encoded: lengths a Cap'n Proto list pointer can describe, and
// texts that are UTF-8 (the readers refuse any other). Writers meet both while they build and walk
// the record with this only when the build failed, to name the field; nothing is ever truncated and
// a refused record leaves the sink untouched.
#pragma once

#include <cstdint>
#include <expected>

#include "quv_package/error.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {

// Fails with Invalid "{field} is too long: {n} {unit}, at most {limit}" naming the first field that
// is too long, for example "inputs[2].name is too long: 536870911 bytes, at most 536870910", or
// "{field} is not valid utf-8: invalid byte sequence at byte {n}". A
// text needs one byte more than its length for its terminating zero; a struct list is counted in
// words. One pass over the record, no allocation unless it fails.
class FormatLimits {
 public:
  // `max_units` is the largest element count, byte count or struct-list word count; tests pass a
  // small one.
  explicit constexpr FormatLimits(std::uint64_t max_units = max_list_elements) noexcept
      : max_units_(max_units) {}

  [[nodiscard]] std::expected<void, PackageError> check(const Application& application) const;
  [[nodiscard]] std::expected<void, PackageError> check(const ProfileReport& report) const;

 private:
  std::uint64_t max_units_;
};

}  // namespace quv_package::detail
