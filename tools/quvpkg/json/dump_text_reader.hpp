// The text of a dump (package_json.hpp's layout) turned back into records, at the speed of the
// text.
//
// A dump laid out exactly as `quvpkg dump` writes it (members in field order, texts without
// \u escapes) is read in one pass by simdjson's on-demand parser, segment data decoded from the
// text straight into the records, with no document in between. Any other text, well-formed or
// not, goes to the strict reader (json_text.hpp, then application_from_json), which gives the same
// records or refuses with its located message: the quick pass accepts only what the strict one
// accepts, with the same result, and never words a refusal of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "quv_package/records.hpp"

namespace quvpkg {

// `text` is readable up to `readable` bytes from its start (a mapped file up to the end of its
// last page); with 64 bytes to spare the quick pass reads it in place, else from a copy. Fails
// with the strict reader's message: "parse error at line 1, column 5: ...", "tiles[0].address:
// expected an unsigned 32-bit number". Does not validate the package.
[[nodiscard]] std::expected<quv_package::Application, std::string> application_from_dump_text(
    std::span<const std::uint8_t> text, std::size_t readable);

namespace detail {

// The quick pass alone: the records, or nothing when the text is not laid out exactly as dump
// writes it or anything in it would be refused.
[[nodiscard]] std::optional<quv_package::Application> application_from_dump_layout(
    std::span<const std::uint8_t> text, std::size_t readable);

}  // namespace detail
}  // namespace quvpkg
