// JSON documents as text: strict parsing and the tool's output layout.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json_mapping.hpp"

namespace quvpkg {

// Objects and arrays nest at most this deep; a dump nests 7 levels. Deeper input is refused
// instead of exhausting the stack of whatever walks the document later.
inline constexpr std::size_t max_json_depth = 64;

// Parses one JSON document in time linear in its length. Fails with the parser's message ("parse
// error at line 1, column 5: ..."); with "parse error at line L, column C: nested deeper than 64
// levels"; since a repeated member would silently drop a value, with "duplicate member \"name\""
// for an object that names a member twice; and for text holding a NUL byte, which no JSON text
// does, with "not JSON: byte N is a NUL byte, so this is a binary file; ...".
[[nodiscard]] std::expected<Json, std::string> parse_json_text(std::string_view text);

namespace detail {

// The messages of parse_json_text, for readers that parse with their own events: the parser's
// exception text without its tag; a NUL byte at byte `at`; nesting beyond the limit at the bracket
// on `line`, `column` (both from 1).
[[nodiscard]] std::string parser_message(std::string_view what);
[[nodiscard]] std::string nul_byte_message(std::size_t at);
[[nodiscard]] std::string too_deep_message(std::size_t line, std::size_t column);

}  // namespace detail

// Two-space indentation and a final newline.
[[nodiscard]] std::string render_json_text(const Json& json);

}  // namespace quvpkg
