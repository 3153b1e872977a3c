// The length of a binding's byte image, shared by validation and by the placement of outputs in a
// runtime output buffer.
#include <algorithm>

#include <fmt/format.h>

#include "quv_package/records.hpp"
#include "support/checked_math.hpp"

namespace quv_package {

std::expected<std::uint64_t, PackageError> Binding::byte_len() const {
  std::uint64_t length = 0;
  for (const auto& slice : slices) {
    const auto end = detail::checked_add(slice.file_offset, slice.size);
    if (!end) {
      return std::unexpected(
          PackageError::invalid(fmt::format("binding {} file range overflows", name)));
    }
    length = std::max(length, *end);
  }
  return length;
}

}  // namespace quv_package
