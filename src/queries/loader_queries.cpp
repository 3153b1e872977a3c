// The loader queries of `Application`: tile images and load bases, and outputs located in a runtime
// output buffer, where the outputs' byte images follow one another from byte 0 in list order.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "queries/tile_image.hpp"
#include "quv_package/records.hpp"
#include "support/checked_math.hpp"

namespace quv_package {
namespace {

// The first tile of `tiles`, in list order, whose number is `physical_tile`.
std::expected<const TileImage*, PackageError> find_tile(const std::vector<TileImage>& tiles,
                                                        std::uint32_t physical_tile) {
  for (const TileImage& tile : tiles) {
    if (tile.physical_tile == physical_tile) return &tile;
  }
  return std::unexpected(detail::unknown_tile(physical_tile));
}

std::unexpected<PackageError> fail(std::string message) {
  return std::unexpected(PackageError::invalid(std::move(message)));
}

// Where the image after `binding`'s begins, given where `binding`'s begins.
std::expected<std::uint64_t, PackageError> base_after(const Binding& binding,
                                                      std::uint64_t binding_base) {
  const auto length = binding.byte_len();
  if (!length) return std::unexpected(length.error());
  const auto next_base = detail::checked_add(binding_base, *length);
  if (!next_base) return fail("output binding size overflow");
  return *next_base;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, PackageError> Application::tile_image(
    std::uint32_t physical_tile) const {
  const auto tile = find_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(tile.error());
  return detail::build_tile_image(**tile);
}

std::expected<std::size_t, PackageError> Application::tile_image_into(
    std::uint32_t physical_tile, std::span<std::uint8_t> image) const {
  const auto tile = find_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(tile.error());
  return detail::build_tile_image_into(**tile, image);
}

std::expected<std::uint32_t, PackageError> Application::tile_load_base(
    std::uint32_t physical_tile) const {
  const auto tile = find_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(tile.error());
  return detail::load_base(**tile);
}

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

std::expected<OutputBinding, PackageError> Application::output_binding(
    std::string_view name) const {
  std::uint64_t binding_base = 0;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const Binding& binding = outputs[index];
    // The name comes first: the binding found is never measured, so a fault in its own slices
    // does not hide it.
    if (binding.name == name) return OutputBinding{.index = index, .binding_base = binding_base};
    const auto next_base = base_after(binding, binding_base);
    if (!next_base) return std::unexpected(next_base.error());
    binding_base = *next_base;
  }
  return fail(fmt::format("application has no {} output binding", name));
}

std::expected<std::uint64_t, PackageError> Application::output_buffer_size() const {
  std::uint64_t size = 0;
  for (const Binding& binding : outputs) {
    const auto next_base = base_after(binding, size);
    if (!next_base) return std::unexpected(next_base.error());
    size = *next_base;
  }
  return size;
}

std::expected<std::span<const std::uint8_t>, PackageError> Application::output_bytes(
    std::string_view name, std::span<const std::uint8_t> output_buffer) const {
  return output_bytes(name, OutputBufferPart{.offset = 0, .bytes = output_buffer});
}

std::expected<std::span<const std::uint8_t>, PackageError> Application::output_bytes(
    std::string_view name, OutputBufferPart part) const {
  const auto located = output_binding(name);
  if (!located) return std::unexpected(located.error());
  const auto end = base_after(outputs[located->index], located->binding_base);
  if (!end) return std::unexpected(end.error());
  if (located->binding_base < part.offset) {
    return fail(fmt::format(
        "output {} needs bytes {}..{} of the runtime output buffer; the part given starts at byte "
        "{}",
        name, located->binding_base, *end, part.offset));
  }
  // Both ends lie at or after the part's start; the part may run short of the end.
  const std::uint64_t held = detail::checked_add(part.offset, std::uint64_t{part.bytes.size()})
                                 .value_or(std::numeric_limits<std::uint64_t>::max());
  if (*end > held) {
    return fail(fmt::format(
        "output {} needs bytes {}..{} of the runtime output buffer, which holds {} bytes", name,
        located->binding_base, *end, held));
  }
  const auto start = static_cast<std::size_t>(located->binding_base - part.offset);
  return part.bytes.subspan(start, static_cast<std::size_t>(*end - located->binding_base));
}

}  // namespace quv_package
