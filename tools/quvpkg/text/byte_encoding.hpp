// Hexadecimal and base64 (RFC 4648, with padding) of large byte arrays, written straight into a
// caller's buffer and read straight from a caller's text, at memory speed: 16 bytes per step with
// SSSE3 where the processor has it (chosen once, at start), a table per byte or group elsewhere.
//
// No Debian library does this faster: libb64 and OpenSSL's EVP_EncodeBlock work a byte at a time
// (libb64 also breaks lines), libsodium's codecs are constant-time and slower still.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quvpkg {

[[nodiscard]] constexpr std::size_t hex_text_size(std::size_t bytes) noexcept {
  return 2 * bytes;
}
[[nodiscard]] constexpr std::size_t base64_text_size(std::size_t bytes) noexcept {
  return (bytes + 2) / 3 * 4;
}

// Writes the lowercase hexadecimal text of `bytes` to `out`, which holds hex_text_size(n) chars.
void encode_hex_into(std::span<const std::uint8_t> bytes, char* out) noexcept;
// Writes the base64 text of `bytes` to `out`, which holds base64_text_size(n) chars.
void encode_base64_into(std::span<const std::uint8_t> bytes, char* out) noexcept;

// The number of bytes `text` decodes to, or nothing when its length cannot be an encoding: odd for
// hex; not a multiple of 4 for base64 (whose count also leaves out the padding at its end).
[[nodiscard]] std::optional<std::size_t> hex_decoded_size(std::string_view text) noexcept;
[[nodiscard]] std::optional<std::size_t> base64_decoded_size(std::string_view text) noexcept;

// Decodes `text` into `out`, which holds the decoded size given above. False when `text` is not
// the encoding of a byte array: a non-hex character (either case is accepted); for base64 a
// character outside the alphabet, misplaced padding, or padding bits that are not zero (so every
// byte array has exactly one accepted text). `out` then holds an unspecified part of the bytes.
[[nodiscard]] bool decode_hex_into(std::string_view text, std::uint8_t* out) noexcept;
[[nodiscard]] bool decode_base64_into(std::string_view text, std::uint8_t* out) noexcept;

}  // namespace quvpkg
