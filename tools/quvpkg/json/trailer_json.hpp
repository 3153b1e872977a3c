// The trailer in `quvpkg info --json`: what `info` prints about it, as one JSON value.
#pragma once

#include <cstdint>
#include <span>

#include "json_mapping.hpp"

namespace quvpkg {

// null when `package` (the whole file) has no trailer; else its chunk size and count, size in
// bytes, root digest and signers' key identifiers in hexadecimal, or {"error": sentence} when the
// bytes after the message are no readable trailer.
[[nodiscard]] Json trailer_json(std::span<const std::uint8_t> package);

}  // namespace quvpkg
