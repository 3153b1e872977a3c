// The trailer in `quvpkg info --json`: what `info` prints about it, as one JSON value.
#pragma once

#include "json_mapping.hpp"
#include "trailer_text.hpp"

namespace quvpkg {

// null when the package (the whole file) has no trailer; else its chunk size and count, size in
// bytes, root digest and signers' key identifiers in hexadecimal, or {"error": sentence} when the
// bytes after the message are no readable trailer.
[[nodiscard]] Json trailer_json(const ReadTrailer& trailer);

}  // namespace quvpkg
