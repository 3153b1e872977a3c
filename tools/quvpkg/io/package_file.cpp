#include "package_file.hpp"

#include <utility>

#include "read_failure.hpp"

namespace quvpkg {

namespace {

std::expected<PackageFile, ToolError> view_of(std::string_view path,
                                              std::expected<InputFile, ToolError> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto view = quv_package::PackageView::open(bytes->bytes());
  if (!view) {
    return std::unexpected(refused_input(
        path, bytes->bytes(), quv_package::format_of<quv_package::Application>, view.error()));
  }
  // Moving the bytes keeps their address: a mapping stays where it is, read bytes keep theirs.
  return PackageFile{.bytes = std::move(*bytes), .view = std::move(*view)};
}

}  // namespace

std::expected<PackageFile, ToolError> load_view(std::string_view path, Extent extent) {
  return view_of(path, read_input(path, extent));
}

std::expected<PackageFile, ToolError> load_view(int descriptor, std::string_view path,
                                                Extent extent) {
  return view_of(path, read_input(descriptor, path, extent));
}

}  // namespace quvpkg
