#include "byte_text.hpp"

#include "byte_encoding.hpp"

namespace quvpkg {

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  const std::size_t size = hex_text_size(bytes.size());
  // The size handed to the callback is not the one asked for in every libstdc++ (GCC 12), so
  // the callbacks here use their own.
  text.resize_and_overwrite(size, [&](char* out, std::size_t) {
    encode_hex_into(bytes, out);
    return size;
  });
  return text;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  const std::size_t size = base64_text_size(bytes.size());
  text.resize_and_overwrite(size, [&](char* out, std::size_t) {
    encode_base64_into(bytes, out);
    return size;
  });
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  const auto size = hex_decoded_size(text);
  if (!size) return std::nullopt;
  std::vector<std::uint8_t> bytes(*size);
  if (!decode_hex_into(text, bytes.data())) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) return std::nullopt;
  std::vector<std::uint8_t> bytes(*size);
  if (!decode_base64_into(text, bytes.data())) return std::nullopt;
  return bytes;
}

}  // namespace quvpkg
