#include "package_file.hpp"

#include <utility>

#include "read_failure.hpp"

namespace quvpkg {

std::expected<PackageFile, ToolError> load_view(std::string_view path) {
  auto bytes = read_input(path, InputExtent::framed_message);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto view = quv_package::PackageView::open(*bytes);
  if (!view) {
    return std::unexpected(
        refused_input(path, *bytes, format_of<quv_package::Application>, view.error()));
  }
  // Moving the bytes keeps their address: a mapping stays where it is, a buffer keeps its heap
  // block.
  return PackageFile{.bytes = std::move(*bytes), .view = std::move(*view)};
}

}  // namespace quvpkg
