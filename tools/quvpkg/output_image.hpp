// Cutting one output binding's byte image out of a runtime output buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quv_package/records.hpp"

namespace quvpkg {

// The image of `binding`, whose bytes begin at `binding_base` of `buffer`: Binding::byte_len
// bytes, each slice copied from binding_base + file_offset, zero in the gaps between slices.
// Fails, before anything is allocated, when a slice lies outside the buffer or its position
// overflows ("output logits slice 1 needs bytes 40..80 of the runtime output buffer, which holds
// 68 bytes").
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> cut_output_image(
    const quv_package::Binding& binding, std::uint64_t binding_base,
    std::span<const std::uint8_t> buffer);

}  // namespace quvpkg
