// Scalars as JSON text, written straight into memory the caller has made room in; the one
// spelling of texts and doubles for every writer of the tool.
#pragma once

#include <cstddef>
#include <string_view>

namespace quvpkg {

// The most characters `write_quoted_json` writes for a text of `size` bytes: every byte escaped
// as \u00xx, and the two quotes.
[[nodiscard]] constexpr std::size_t quoted_json_room(std::size_t size) noexcept {
  return 6 * size + 2;
}

// Writes `text` quoted and escaped as the JSON library escapes when it writes UTF-8 (quotes,
// backslashes and control characters, the latter as \b, \t, \n, \f, \r or \u00xx) at `out`,
// which has room for `quoted_json_room(text.size())` characters; returns the end.
char* write_quoted_json(char* out, std::string_view text) noexcept;

// The most characters `write_json_double` writes.
inline constexpr std::size_t double_json_room = 64;

// Writes `number` as the JSON library writes a double (its shortest form, or null when it is not
// finite) at `out`, which has room for `double_json_room` characters; returns the end.
char* write_json_double(char* out, double number) noexcept;

}  // namespace quvpkg
