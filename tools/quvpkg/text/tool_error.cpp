/*
 * Turns failures into the tool's one-line error text and supplies the operating system's wording
 * for errno values.
 */
#include "tool_error.hpp"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "printable_text.hpp"

namespace quvpkg {

ToolError file_error(std::string_view file, const quv_package::PackageError& error) {
  return ToolError{std::string(file), error.message()};
}

std::string error_line(const ToolError& error) {
  // Both the file name and the message are escaped, because either may come from an input.
  if (error.file.empty()) return fmt::format("quvpkg: error: {}", printable_text(error.message));
  return fmt::format("quvpkg: error: '{}': {}", printable_text(error.file),
                     printable_text(error.message));
}

std::string os_error_text(int errno_value) {
  // Only the first letter of the standard errno text is lowered, so a leading "No such file"
  // becomes "no such file".
  std::string text = std::generic_category().message(errno_value);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace quvpkg
