/*
 * Copies one output binding's slices out of a runtime output buffer into a new image. Every
 * slice's position is checked first for overflow and against the buffer's size, so the copy loop
 * that follows needs no checks of its own.
 */
#include "output_image.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace quvpkg {
namespace {

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  // Fails when the sum would pass 2^64 − 1, so 2^64 − 1 plus 1 gives no value.
  if (a > UINT64_MAX - b) return std::nullopt;
  return a + b;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> cut_output_image(
    const quv_package::Binding& binding, std::uint64_t binding_base,
    std::span<const std::uint8_t> buffer) {
  const auto image_bytes = binding.byte_len();
  if (!image_bytes) return std::unexpected(image_bytes.error().message());
  const std::uint64_t buffer_bytes = buffer.size();
  for (std::size_t i = 0; i < binding.slices.size(); ++i) {
    const auto& slice = binding.slices[i];
    const auto start = checked_add(binding_base, slice.file_offset);
    const auto end = start ? checked_add(*start, slice.size) : std::nullopt;
    if (!end) {
      return std::unexpected(
          fmt::format("output {} slice {} lies beyond any runtime output buffer", binding.name, i));
    }
    // end is exclusive, so a slice ending exactly at the buffer's size is accepted.
    if (*end > buffer_bytes) {
      return std::unexpected(
          fmt::format("output {} slice {} needs bytes {}..{} of the runtime output buffer, which "
                      "holds {} bytes",
                      binding.name, i, *start, *end, buffer_bytes));
    }
  }
  // Every slice lies in the buffer, so the image is no longer than the buffer.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(*image_bytes));
  for (const auto& slice : binding.slices) {
    // binding_base + file_offset was shown not to overflow in the first loop.
    const auto from = buffer.subspan(static_cast<std::size_t>(binding_base + slice.file_offset),
                                     static_cast<std::size_t>(slice.size));
    // The vector starts zeroed, so bytes that no slice covers stay zero.
    std::ranges::copy(from, image.begin() + static_cast<std::ptrdiff_t>(slice.file_offset));
  }
  return image;
}

}  // namespace quvpkg
