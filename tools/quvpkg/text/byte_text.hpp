// Byte arrays as text: lowercase hexadecimal and standard base64 (RFC 4648, with padding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvpkg {

[[nodiscard]] std::string encode_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

// Nothing when `text` is not the encoding of a byte array: an odd number of hex digits or a
// non-hex character; for base64 a length that is not a multiple of 4, a character outside the
// alphabet, misplaced padding, or padding bits that are not zero (so every byte array has
// exactly one accepted text and decoding then encoding gives the text back). Upper-case hex
// digits are accepted.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace quvpkg
