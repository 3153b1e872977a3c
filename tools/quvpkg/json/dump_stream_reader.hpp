// The strict reader of a dump's text (package_json.hpp's layout in any member order and spacing),
// streamed: records are built from the parser's events as they come, with no document in between,
// so memory follows the records read and one token, not the text. The first fault ends the reading
// where it stands: a member the layout lacks at its name, a value of the wrong type or range once
// the value is read, a missing member at the end of its object, the parser's own fault at its
// byte. Faults are worded as the document mapping words them (json_text.hpp, json_mapping.hpp,
// package_json.hpp): "tiles[0].address: expected an unsigned 32-bit number".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "quv_package/records.hpp"

namespace quvpkg {

// The package of the dump `text`. A text holding a NUL byte anywhere is refused first: "not JSON:
// byte 0 is a NUL byte, so this is a binary file; ...". Does not validate the package.
[[nodiscard]] std::expected<quv_package::Application, std::string> read_dump_text(
    std::string_view text);

// The package of the dump read from `descriptor` as it comes, 64 KiB at a time, so an endless or
// hostile stream is refused at its first wrong byte (a NUL byte with the message above); a failing
// read with the system's text ("input/output error"). Does not validate the package.
[[nodiscard]] std::expected<quv_package::Application, std::string> read_dump_stream(int descriptor);

}  // namespace quvpkg
