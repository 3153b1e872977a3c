// Reading a whole input file, or standard input for "-".
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "tool_error.hpp"

namespace quvpkg {

// The bytes of `path`. Fails with the operating system's text ("no such file or directory");
// "-" reads standard input, which can be read only once per run ("standard input was already
// read for another argument").
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ToolError> read_input(std::string_view path);

}  // namespace quvpkg
