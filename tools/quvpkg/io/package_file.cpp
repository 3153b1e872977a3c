/*
 * Opens a package file in place: `read_input` reads or maps the bytes, then the library opens a
 * view over them, and both move together into the result. A read failure is passed on unchanged. A
 * refusal by the library goes through `refused_input`, judged against the application package
 * format, so a file that holds another format is named as such.
 */
#include "package_file.hpp"

#include <utility>

#include "read_failure.hpp"

namespace quvpkg {

namespace {

// Every refusal here is checked against the application package format, whatever command asked.
ToolError refused(std::string_view path, const InputFile& bytes,
                  const quv_package::PackageError& error) {
  return refused_input(path, bytes.bytes(), quv_package::format_of<quv_package::Application>,
                       error);
}

std::expected<PackageFile, ToolError> view_of(std::string_view path,
                                              std::expected<InputFile, ToolError> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto view = quv_package::PackageView::open(bytes->bytes());
  if (!view) return std::unexpected(refused(path, *bytes, view.error()));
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

std::expected<MeasuredPackageFile, ToolError> load_measured(std::string_view path, Extent extent) {
  auto bytes = read_input(path, extent);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // One parse yields both the view and the size breakdown.
  auto measured = quv_package::open_measured(bytes->bytes());
  if (!measured) return std::unexpected(refused(path, *bytes, measured.error()));
  // `sizes` keeps its own error, so a package whose breakdown fails still opens and is returned.
  return MeasuredPackageFile{
      .file = PackageFile{.bytes = std::move(*bytes), .view = std::move(measured->view)},
      .sizes = std::move(measured->sizes)};
}

}  // namespace quvpkg
