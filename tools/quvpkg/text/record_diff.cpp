#include "record_diff.hpp"

#include <fmt/format.h>

namespace quvpkg::detail {

std::string describe_byte_change(std::span<const std::uint8_t> before,
                                 std::span<const std::uint8_t> after) {
  const auto [first_before, first_after] = std::ranges::mismatch(before, after);
  const auto offset = static_cast<std::size_t>(first_before - before.begin());
  std::string text = fmt::format("{} bytes -> {} bytes, first difference at byte {}", before.size(),
                                 after.size(), offset);
  if (first_before != before.end() && first_after != after.end()) {
    text += fmt::format(" (0x{:02x} -> 0x{:02x})", *first_before, *first_after);
  }
  return text;
}

}  // namespace quvpkg::detail
