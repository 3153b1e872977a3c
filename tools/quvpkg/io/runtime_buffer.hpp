// Reading the part of a run's runtime output buffer that a command uses: one output's image, from
// its place in the buffer to its end. Only those bytes are kept; the bytes before them are skipped
// by seeking where the input can seek and read and dropped where it cannot, so memory stays within
// the output's size plus a constant, however far into the buffer the package places it.
//
// When the buffer's size is known (a regular file, or a stream that ended early) and is not the one
// the package's outputs describe, a warning says so: usually the buffer of another package or
// another run. A stream that holds at least the bytes used is not read further to find out.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "input_file.hpp"
#include "quv_package/package_view.hpp"
#include "tool_error.hpp"

namespace quvpkg {

struct RuntimeBufferPart {
  InputFile file;

  // The bytes read, with their place in the buffer.
  [[nodiscard]] quv_package::OutputBufferPart part() const {
    return {.offset = file.file().offset(), .bytes = file.bytes()};
  }
};

// `length` bytes from byte `offset` of the buffer `path`, for the outputs of `package` (the file
// `package_path`). Warns on stderr "quvpkg: warning: 'out.bin': the runtime output buffer holds 50
// bytes, but the outputs of 'ex.quvpkg' describe 136".
[[nodiscard]] std::expected<RuntimeBufferPart, ToolError> read_runtime_buffer(
    const std::string& path, const std::string& package_path,
    const quv_package::PackageView& package, std::uint64_t offset, std::uint64_t length);

}  // namespace quvpkg
