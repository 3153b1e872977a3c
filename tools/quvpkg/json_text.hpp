// JSON documents as text: strict parsing and the tool's output layout.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json_mapping.hpp"

namespace quvpkg {

// Parses one JSON document. Fails with the parser's message ("parse error at line 1, column 5:
// ...") or, since a repeated member would silently drop a value, with
// "duplicate member \"name\"" for an object that names a member twice.
[[nodiscard]] std::expected<Json, std::string> parse_json_text(std::string_view text);

// Two-space indentation and a final newline.
[[nodiscard]] std::string render_json_text(const Json& json);

}  // namespace quvpkg
