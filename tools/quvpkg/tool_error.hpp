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

// A library failure in the tool's words: the library's own message for kinds Invalid and Io;
// for the other kinds a sentence of ours built from the payload ("invalid utf-8 sequence of 1
// byte from index 3", "enumerant 9 is not in the schema", "a pointer points outside the message"),
// since the platform's descriptions are written for its developers, not for users.
[[nodiscard]] std::string package_error_text(const quv_package::PackageError& error);

// What the platform's description of a malformed message amounts to, in our words: "a pointer
// points outside the message".
[[nodiscard]] std::string damage_text(std::string_view platform_description);

[[nodiscard]] ToolError file_error(std::string_view file, const quv_package::PackageError& error);

// "quvpkg: error: 'FILE': message", or "quvpkg: error: message" without a file; control bytes
// in either are escaped (see printable_text), so the line is printed whole and nothing in it acts
// on the terminal.
[[nodiscard]] std::string error_line(const ToolError& error);

// The operating system's text for `errno_value`, lowercase first letter: "no such file or
// directory".
[[nodiscard]] std::string os_error_text(int errno_value);

}  // namespace quvpkg
