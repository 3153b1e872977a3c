// Reading the runtime output buffer of a run: only as far as the package's outputs reach, with a
// warning when its size is not the one those outputs describe (usually the buffer of another
// package or another run).
#pragma once

#include <expected>
#include <string>

#include "input_file.hpp"
#include "quv_package/package_view.hpp"
#include "tool_error.hpp"

namespace quvpkg {

// The buffer `path` for the outputs of `package` (the file `package_path`). Warns on stderr
// "quvpkg: warning: 'out.bin': the runtime output buffer holds 50 bytes, but the outputs of
// 'ex.quvpkg' describe 136".
[[nodiscard]] std::expected<InputBytes, ToolError> read_runtime_buffer(
    const std::string& path, const std::string& package_path,
    const quv_package::PackageView& package);

}  // namespace quvpkg
