// A package file opened in place: the commands that need one tile, one output or the metadata
// read only what they use, and never copy the segment data.
#pragma once

#include <expected>
#include <string_view>

#include "input_file.hpp"
#include "quv_package/package_sizes.hpp"
#include "quv_package/package_view.hpp"
#include "tool_error.hpp"

namespace quvpkg {

// The view borrows `bytes`; both live and move together.
struct PackageFile {
  InputFile bytes;
  quv_package::PackageView view;
};

// Opens `path` (mapped, or read from a stream as far as `extent` says) and validates it as
// `Application::read` would. Failures are worded as `read_record`'s.
[[nodiscard]] std::expected<PackageFile, ToolError> load_view(
    std::string_view path, Extent extent = Extent::framed_message);

// As above, from the file open as `descriptor` (see `read_input`), which `path` names.
[[nodiscard]] std::expected<PackageFile, ToolError> load_view(int descriptor, std::string_view path,
                                                              Extent extent = Extent::whole);

// A package file opened in place and its size breakdown, from one parse of its framing.
struct MeasuredPackageFile {
  PackageFile file;
  std::expected<quv_package::PackageSizes, quv_package::PackageError> sizes;
};

// As `load_view`, with the breakdown `quv_package::measure_package` gives.
[[nodiscard]] std::expected<MeasuredPackageFile, ToolError> load_measured(std::string_view path,
                                                                          Extent extent);

}  // namespace quvpkg
