// `PackageView`: a package opened in place. Segment data stays in the file mapping or in the
// caller's buffer, which the Python object keeps alive, so segment data and output bytes come out
// as read-only NumPy views without a copy.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "buffers.hpp"
#include "errors.hpp"
#include "mapped_file.hpp"
#include "quv_package/package_view.hpp"

namespace quv_package::python {
namespace {

// The view and the bytes it borrows: a file mapping or a Python buffer, held as long as the view.
struct OpenedView {
  std::optional<MappedFile> file;
  std::unique_ptr<BorrowedBytes> buffer;
  std::optional<PackageView> view;
};

// Every record of the package, each Segment.data empty: its bytes are `segment_data`.
Application records_without_data(const PackageView& view) {
  Application records = view.to_application();
  for (auto& tile : records.tiles) {
    for (auto& segment : tile.segments) segment.data = {};
  }
  return records;
}

std::span<const std::uint8_t> segment_data(const PackageView& view, std::size_t tile_index,
                                           std::size_t segment_index) {
  if (tile_index >= view.tiles().size() ||
      segment_index >= view.tiles()[tile_index].segments.size()) {
    throw std::out_of_range("PackageView.segment_data: no such segment");
  }
  return view.tiles()[tile_index].segments[segment_index].data;
}

std::unique_ptr<OpenedView> open_in_place(std::unique_ptr<OpenedView> opened,
                                          std::span<const std::uint8_t> source) {
  opened->view.emplace(without_gil([&] { return PackageView::open(source); }));
  return opened;
}

}  // namespace

void bind_package_view(py::module_& module) {
  py::class_<OpenedView> type(module, "PackageView",
                              "A validated package read in place: segment data is not copied.");
  type.def_static(
      "open",
      [](const std::filesystem::path& path) {
        auto opened = std::make_unique<OpenedView>();
        opened->file.emplace(without_gil([&] { return MappedFile::open(path); }));
        const auto bytes = opened->file->bytes();
        return open_in_place(std::move(opened), bytes);
      },
      py::arg("path"), "Maps the file and opens the package in it.");
  type.def_static(
      "read",
      [](const py::object& data) {
        auto opened = std::make_unique<OpenedView>();
        opened->buffer = std::make_unique<BorrowedBytes>(data);
        const auto bytes = opened->buffer->bytes();
        return open_in_place(std::move(opened), bytes);
      },
      py::arg("data"),
      "Opens the package at the start of a bytes-like object, which stays exported (a bytearray "
      "cannot be resized) while the view lives.");
  type.def_property_readonly(
      "metadata", [](const OpenedView& opened) { return records_without_data(*opened.view); },
      "Every record of the package (a copy), each Segment.data empty.");
  type.def_property_readonly("message_size",
                             [](const OpenedView& opened) { return opened.view->message_size(); });
  type.def(
      "segment_data",
      [](const py::object& self, std::size_t tile_index, std::size_t segment_index) {
        const auto& opened = self.cast<const OpenedView&>();
        return read_only_view(segment_data(*opened.view, tile_index, segment_index), self);
      },
      py::arg("tile_index"), py::arg("segment_index"),
      "The data of metadata.tiles[tile_index].segments[segment_index]: a read-only NumPy view "
      "of the source; IndexError for an index that names no segment.");
  type.def(
      "tile_image",
      [](const OpenedView& opened, std::uint32_t physical_tile) {
        return owning_array(without_gil([&] { return opened.view->tile_image(physical_tile); }));
      },
      py::arg("physical_tile"));
  type.def(
      "tile_load_base",
      [](const OpenedView& opened, std::uint32_t physical_tile) {
        return unwrap(opened.view->tile_load_base(physical_tile));
      },
      py::arg("physical_tile"));
  type.def(
      "output_bytes",
      [](const OpenedView& opened, std::string_view name, const py::object& buffer) {
        const BorrowedBytes source(buffer);
        return view_of_buffer(unwrap(opened.view->output_bytes(name, source.bytes())), buffer);
      },
      py::arg("name"), py::arg("buffer"));
  type.def("output_buffer_size",
           [](const OpenedView& opened) { return unwrap(opened.view->output_buffer_size()); });
  type.def(
      "profile_report",
      [](const OpenedView& opened, const py::object& buffer, std::uint64_t clock_hz) {
        const BorrowedBytes source(buffer);
        return without_gil([&] { return opened.view->profile_report(source.bytes(), clock_hz); });
      },
      py::arg("buffer"), py::arg("clock_hz"));
  type.def(
      "application",
      [](const OpenedView& opened) {
        py::gil_scoped_release released;
        return opened.view->to_application();
      },
      "A full owning copy of the package, segment data included.");
}

}  // namespace quv_package::python
