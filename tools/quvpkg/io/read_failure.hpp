// Why a file did not read as a package or a profile report: the library's sentence, or, when the
// file plainly holds another format, which one.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "quv_package/error.hpp"
#include "quv_package/file_format.hpp"
#include "tool_error.hpp"

namespace quvpkg {

// The library's refusal of `bytes` (the contents of `file`) when they hold another format than
// `expected`: "'x.quvpkg' is an application package, not a profile report", the reverse, or
// "'d.json' is JSON text, not an application package (pack makes a package from a dump)"; nothing
// otherwise.
[[nodiscard]] std::optional<ToolError> other_format(std::string_view file,
                                                    std::span<const std::uint8_t> bytes,
                                                    quv_package::FileFormat expected);

// The refusal of `bytes` by the reader of `format` with `error`: `other_format`'s when the file
// holds another format, the library's own sentence otherwise.
[[nodiscard]] ToolError refused_input(std::string_view file, std::span<const std::uint8_t> bytes,
                                      quv_package::FileFormat format,
                                      const quv_package::PackageError& error);

}  // namespace quvpkg
