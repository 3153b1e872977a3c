// The tool's outputs, written whole or not at all by the one save (atomic_save.hpp), or to standard
// output for "-".
//
// - An output past the file size limit (`ulimit -f`) is a failure, "the output exceeds the file
//   size limit of 1024 bytes", not the end of the tool by SIGXFSZ.
// - Output bytes that cannot be read because a mapped input was cut short under the tool end it
//   as the truncation guard does (truncation_guard.hpp), naming that input.
// - Standard output, /dev/stderr and descriptors by name (/dev/fd/N) are written as they are open.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "atomic_save.hpp"
#include "tool_error.hpp"

namespace quvpkg {

// Writes `bytes` to `path`. Fails with the operating system's text, naming `path`.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::string_view bytes);
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          std::span<const std::uint8_t> bytes);

// Writes what `produce` hands over as it comes, so a large output never has to exist in memory
// whole; a producer's false fails with "operation canceled".
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          const OutputProducer& produce);

// Writes `head`, then what `produce` hands over.
[[nodiscard]] std::expected<void, ToolError> write_output(std::string_view path,
                                                          const FileHead& head,
                                                          const OutputProducer& produce);

// Whether `path` stands for standard output: "-", "/dev/stdout", or its descriptor by number.
[[nodiscard]] bool is_standard_output(std::string_view path);

}  // namespace quvpkg
