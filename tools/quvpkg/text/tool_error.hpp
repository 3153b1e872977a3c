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

// A library failure concerning `file`: the library's own sentence, `error.message()`, which is
// also what C++ and Python callers see ("tiles[0].segments: a pointer points outside the message").
[[nodiscard]] ToolError file_error(std::string_view file, const quv_package::PackageError& error);

// "quvpkg: error: 'FILE': message", or "quvpkg: error: message" without a file; control bytes
// in either are escaped (see printable_text), so the line is printed whole and nothing in it acts
// on the terminal.
[[nodiscard]] std::string error_line(const ToolError& error);

// The operating system's text for `errno_value`, lowercase first letter: "no such file or
// directory".
[[nodiscard]] std::string os_error_text(int errno_value);

}  // namespace quvpkg
