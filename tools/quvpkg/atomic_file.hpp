// Writing an output file whole or not at all.
//
// The bytes go to a temporary file in the destination's folder, which is then renamed over the
// destination: readers see the old file or the complete new one, and a failure leaves an
// existing file untouched and no temporary file behind.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "tool_error.hpp"

namespace quvpkg {

// Writes `bytes` to `path`, or to standard output for "-". A new file gets the permissions the
// process's umask allows; a replaced file keeps its own.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::string_view bytes);
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::span<const std::uint8_t> bytes);

}  // namespace quvpkg
