// A package file opened in place: the commands that need one tile, one output or the metadata
// read only what they use, and never copy the segment data.
#pragma once

#include <expected>
#include <string_view>

#include "input_file.hpp"
#include "quv_package/package_view.hpp"
#include "segment_data.hpp"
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

// The view's records for the package JSON writer and diff, each `Segment::data` left empty: they
// take segment data from `segment_data_of(view)`, straight from the file.
[[nodiscard]] quv_package::Application records_for_json(const quv_package::PackageView& view);
[[nodiscard]] SegmentData segment_data_of(const quv_package::PackageView& view);

}  // namespace quvpkg
