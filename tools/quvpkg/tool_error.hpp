// How the tool reports failures: one line on stderr in the usual compiler-tool form, and the exit
// status.
#pragma once

#include <string>
#include <string_view>

#include "quv_package/error.hpp"

namespace quvpkg {

inline constexpr int exit_success = 0;
// An input was refused: missing, unreadable, malformed or invalid.
inline constexpr int exit_refused = 1;
// `diff` found differences.
inline constexpr int exit_different = 1;
// The command line was wrong; also `diff` when it could not compare its inputs.
inline constexpr int exit_usage = 2;

struct ToolError {
  std::string file;  // the file concerned, empty when none is
  std::string message;
  int status = exit_refused;
};

[[nodiscard]] ToolError file_error(std::string_view file, const quv_package::PackageError& error);

// "quvpkg: error: 'FILE': message", or "quvpkg: error: message" without a file.
[[nodiscard]] std::string error_line(const ToolError& error);

// The operating system's text for `errno_value`, lowercase first letter: "no such file or
// directory".
[[nodiscard]] std::string os_error_text(int errno_value);

}  // namespace quvpkg
