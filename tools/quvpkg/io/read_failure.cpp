#include "read_failure.hpp"

#include <fmt/format.h>

namespace quvpkg {
namespace {

using quv_package::FileFormat;

std::string_view format_name(FileFormat format) {
  switch (format) {
    case FileFormat::application_package:
      return "an application package";
    case FileFormat::profile_report:
      return "a profile report";
    case FileFormat::json_text:
      return "JSON text";
    case FileFormat::unknown:
      break;
  }
  return "something else";
}

}  // namespace

std::optional<ToolError> other_format(std::string_view file, std::span<const std::uint8_t> bytes,
                                      FileFormat expected) {
  const FileFormat held = quv_package::detect_format(bytes);
  if (held == expected || held == FileFormat::unknown) return std::nullopt;
  std::string message =
      fmt::format("'{}' is {}, not {}", file, format_name(held), format_name(expected));
  if (held == FileFormat::json_text && expected == FileFormat::application_package) {
    message += " (pack makes a package from a dump)";
  }
  return ToolError{"", std::move(message)};
}

ToolError refused_input(std::string_view file, std::span<const std::uint8_t> bytes,
                        FileFormat format, const quv_package::PackageError& error) {
  if (auto other = other_format(file, bytes, format)) return std::move(*other);
  return file_error(file, error);
}

}  // namespace quvpkg
