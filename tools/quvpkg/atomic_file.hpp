// Writing an output file whole or not at all.
//
// - A regular file, or a name that does not exist yet, is written to a hidden temporary file
//   `.NAME.XXXXXX` beside it, which is then renamed over it: readers see the old file or the
//   complete new one, and a failure (or SIGINT, SIGTERM, SIGHUP) leaves an existing file untouched
//   and no temporary file behind.
// - A symbolic link is followed: its target is written, and the link stays.
// - An existing regular file in a folder where no file can be created is overwritten in place,
//   after its new size has been reserved, so a full disk still leaves it untouched.
// - A device or FIFO is written directly, as is standard output for "-".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "tool_error.hpp"

namespace quvpkg {

// Writes `bytes` to `path`. A new file gets the permissions the process's umask allows; a
// replaced file keeps its own. Fails with the operating system's text, naming `path`.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::string_view bytes);
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::span<const std::uint8_t> bytes);

// Receives an output's text piece by piece.
using TextSink = std::function<void(std::string_view)>;
// Produces an output by handing its text to the sink it is given, in order.
using OutputProducer = std::function<void(const TextSink&)>;

// Writes what `produce` hands over as it comes, with the same guarantees, so a large output never
// has to exist in memory whole. Only an existing file in a folder where no file can be created is
// collected first, because its new size is reserved before any byte of it changes.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          const OutputProducer& produce);

// Whether `path` stands for standard output: "-", "/dev/stdout", or its descriptor by number.
[[nodiscard]] bool is_standard_output(std::string_view path);

}  // namespace quvpkg
