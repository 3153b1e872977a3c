// Refusing a command line that would write over its own input, or write one file twice, before
// anything is read or written.
#pragma once

#include <optional>
#include <vector>

#include "commands.hpp"
#include "tool_error.hpp"

namespace quvpkg {

// The usage error for the first output that is the same file as an input or as an earlier
// output. Files count as the same when they share device and inode ("-" is standard input or
// output, whatever name they were opened by) or, when not there yet, the same resolved name.
// Devices and FIFOs are not compared: reading and writing them destroys nothing.
[[nodiscard]] std::optional<ToolError> find_file_clash(const std::vector<FileArgument>& files);

}  // namespace quvpkg
