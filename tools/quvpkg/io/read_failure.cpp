/*
 * Words a refusal of input bytes: when detection shows a format other than the expected one, that
 * mismatch is reported instead of the reader's own error.
 */
#include "read_failure.hpp"

#include <fmt/format.h>

namespace quvpkg {

using quv_package::FileFormat;

std::optional<ToolError> other_format(std::string_view file, std::span<const std::uint8_t> bytes,
                                      FileFormat expected) {
  const FileFormat held = quv_package::detect_format(bytes);
  auto format = quv_package::expect_format(held, expected, fmt::format("'{}'", file));
  if (format) return std::nullopt;
  std::string message = format.error().message();
  if (held == FileFormat::json_text && expected == FileFormat::application_package) {
    message += " (pack makes a package from a dump)";
  }
  // The file name is already quoted inside the message, so the error's name field stays empty.
  return ToolError{"", std::move(message)};
}

ToolError refused_input(std::string_view file, std::span<const std::uint8_t> bytes,
                        FileFormat format, const quv_package::PackageError& error) {
  if (auto other = other_format(file, bytes, format)) return std::move(*other);
  return file_error(file, error);
}

}  // namespace quvpkg
