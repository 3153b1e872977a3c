/*
 * Converts bytes to and from lowercase hex and padded base64 text. Both decoders refuse malformed
 * input as a whole with std::nullopt and never return part of the bytes. Empty input gives empty
 * output both ways.
 */
#include "byte_text.hpp"

#include <algorithm>
#include <array>

namespace quvpkg {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one digit, or -1 for a character outside the alphabet.
int hex_value(char c) {
  // Upper-case digits are accepted too, so decode_hex reads "AB" and "ab" alike, though encode_hex
  // only ever writes lower case.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '=' is not in the alphabet and gives -1, so decode_base64 accepts it only at the padding
// positions it skips.
int base64_value(char c) {
  const auto position = base64_alphabet.find(c);
  return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

}  // namespace

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High nibble first: 0x3c becomes "3c".
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0x0f];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  // Odd lengths are refused; an empty text passes and gives an empty vector, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes reserve (6 / 3) * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    // Up to three bytes go into the low 24 bits; missing bytes stay zero.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (count > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (count > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of `count` bytes fills count + 1 characters and pads the rest with '='. For the
      // single byte 0x4d, the group is 0x4d0000, giving indices 19 and 16 and then "==".
      text += k <= count ? base64_alphabet[group >> (18 - 6 * k) & 0x3f] : '=';
    }
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Unpadded text whose length is not a multiple of four is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Padding counts only in the final group; '=' in any earlier group fails the alphabet lookup.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int value = 0;
      if (k < 4 - padding) {
        value = base64_value(text[i + k]);
        if (value < 0) return std::nullopt;
      }
      // Padded positions add zero bits, so every group fills 24 bits.
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    const std::array<std::uint8_t, 3> decoded{static_cast<std::uint8_t>(group >> 16),
                                              static_cast<std::uint8_t>(group >> 8),
                                              static_cast<std::uint8_t>(group)};
    // Bits that padding leaves over must be zero, or two texts would decode to the same bytes.
    for (std::size_t k = 3 - padding; k < 3; ++k) {
      // For "TR==", index 17 leaves the low bits 0001 in the second byte, making it 0x10. That
      // byte is nonzero, so the text is refused.
      if (decoded[k] != 0) return std::nullopt;
    }
    // Padding drops that many trailing bytes of the group.
    bytes.insert(bytes.end(), decoded.begin(),
                 decoded.end() - static_cast<std::ptrdiff_t>(padding));
  }
  return bytes;
}

}  // namespace quvpkg
