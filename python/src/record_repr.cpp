/*
 * Provides the bounded pieces of a record's repr. Field names decide which values appear in
 * hexadecimal. Texts are cut at 40 bytes on a UTF-8 boundary, byte arrays show their length and
 * first 8 bytes, and number lists show their first 8 items and then their count.
 */
#include "record_repr.hpp"

#include <algorithm>
#include <array>

#include "quv_package/debug.hpp"

namespace quv_package::python::repr_detail {

bool is_address(std::string_view field) {
  constexpr std::array<std::string_view, 5> addresses{"address", "tile_address", "entry_point",
                                                      "command_address", "diagnostic_address"};
  return std::ranges::find(addresses, field) != addresses.end();
}

void append_text(std::string& out, std::string_view text) {
  constexpr std::size_t shown = 40;
  // `shown` counts bytes, not characters, so a text of 40 bytes or fewer is rendered whole.
  if (text.size() <= shown) {
    append_debug_text(out, text);
    return;
  }
  // Cut at a character boundary, so the rendering stays valid UTF-8.
  std::size_t cut = shown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0U) == 0x80U) --cut;
  // If byte 40 is a continuation byte (bits 10xxxxxx), cut moves back to that character's lead
  // byte, so the prefix shown may be shorter than 40 bytes.
  append_debug_text(out, text.substr(0, cut));
  out += fmt::format("… ({} bytes)", text.size());
}

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t shown = 8;
  // For example, 10 bytes 01 to 0a render as "<10 bytes: 01 02 03 04 05 06 07 08 …>", and an empty
  // array as "<0 bytes>".
  out += fmt::format("<{} bytes", bytes.size());
  for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
    out += fmt::format("{}{:02x}", i == 0 ? ": " : " ", bytes[i]);
  }
  if (bytes.size() > shown) out += " …";
  out += '>';
}

void append_numbers(std::string& out, const std::vector<std::uint32_t>& numbers) {
  constexpr std::size_t shown = 8;
  out += '[';
  for (std::size_t i = 0; i < numbers.size() && i < shown; ++i) {
    out += fmt::format("{}{}", i == 0 ? "" : ", ", numbers[i]);
  }
  if (numbers.size() > shown) out += fmt::format(", … ({} items)", numbers.size());
  out += ']';
}

}  // namespace quv_package::python::repr_detail
