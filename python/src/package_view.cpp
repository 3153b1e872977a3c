// `PackageView`: a package opened in place. Segment data stays in the file mapping or in the
// source bytes, which the Python object keeps alive, so segment data and output bytes come out as
// read-only NumPy views without a copy. A view never changes once open, so its queries run
// without the GIL. Every call on a view of a file checks whether the file was found truncated
// (see fault_guard.hpp) and raises PackageError (kind Io) if so.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "arguments.hpp"
#include "buffers.hpp"
#include "construction.hpp"
#include "errors.hpp"
#include "mapped_file.hpp"
#include "output_array.hpp"
#include "quv_package/package_view.hpp"
#include "record_tree.hpp"

namespace quv_package::python {
namespace {

// The view and the bytes it borrows: a file mapping or the source bytes, held as long as the view.
struct OpenedView {
  std::optional<MappedFile> file;
  std::unique_ptr<MessageSource> source;
  std::optional<PackageView> view;

  // Raises if the file was found truncated.
  void check() const {
    if (file) raise_if_truncated(*file);
  }
  // The view, after that check.
  [[nodiscard]] const PackageView& checked() const {
    check();
    return *view;
  }
  // `result` of a query that read the view, raised if the file was found truncated meanwhile.
  template <class T>
  T checked(std::expected<T, PackageError>&& result) const {
    check();
    return unwrap(std::move(result));
  }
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
  auto view = [&] {
    py::gil_scoped_release released;
    return PackageView::open(source);
  }();
  if (opened->file) raise_if_truncated(*opened->file);
  opened->view.emplace(unwrap(std::move(view)));
  return opened;
}

}  // namespace

void bind_package_view(py::module_& module) {
  py::class_<OpenedView> type(module, "PackageView",
                              "A validated package read in place: segment data is not copied. "
                              "Make one with PackageView.open(path) or PackageView.read(data).",
                              py::is_final());
  forbid_construction(type,
                      "PackageView objects are made by PackageView.open(path) or "
                      "PackageView.read(data)");
  def_static_method(
      type, "open", {"PackageView.open", {"path"}, 1},
      [](const Arguments& arguments) {
        const auto path = path_from(arguments[0], arguments.what(0));
        auto opened = std::make_unique<OpenedView>();
        opened->file.emplace(without_gil([&] { return MappedFile::open(path); }));
        const auto bytes = opened->file->bytes();
        return open_in_place(std::move(opened), bytes);
      },
      "Maps the file at `path` and opens the package in it.");
  def_static_method(
      type, "read", {"PackageView.read", {"data"}, 1},
      [](const Arguments& arguments) {
        auto opened = std::make_unique<OpenedView>();
        opened->source = std::make_unique<MessageSource>(arguments[0], arguments.what(0));
        const auto bytes = opened->source->bytes();
        return open_in_place(std::move(opened), bytes);
      },
      "Opens the package at the start of a bytes-like object. A bytes object is used in place "
      "and kept alive by the view; any other buffer is copied first.");
  type.def_property_readonly(
      "metadata",
      [](const OpenedView& opened) {
        return RecordView<Application>{
            TreePlace<Application>::own(records_without_data(opened.checked()), "Application")};
      },
      "Every record of the package (a copy), each Segment.data empty.");
  type.def_property_readonly(
      "message_size", [](const OpenedView& opened) { return opened.checked().message_size(); },
      "Bytes of the framed message.");
  def_method(
      type, "segment_data", {"PackageView.segment_data", {"tile_index", "segment_index"}, 2},
      [](const OpenedView& opened, const Arguments& arguments) {
        const auto tile = integer_from<std::size_t>(arguments[0], arguments.what(0));
        const auto segment = integer_from<std::size_t>(arguments[1], arguments.what(1));
        // The array keeps this view's Python object, and so the bytes, alive.
        return read_only_view(segment_data(opened.checked(), tile, segment),
                              py::cast(&opened, py::return_value_policy::reference));
      },
      "The data of metadata.tiles[tile_index].segments[segment_index]: a read-only NumPy view "
      "of the source; IndexError for an index that names no segment.");
  def_method(
      type, "tile_image", {"PackageView.tile_image", {"physical_tile"}, 1},
      [](const OpenedView& opened, const Arguments& arguments) {
        const auto tile = integer_from<std::uint32_t>(arguments[0], arguments.what(0));
        const auto& view = opened.checked();
        auto image = [&] {
          py::gil_scoped_release released;
          return view.tile_image(tile);
        }();
        return owning_array(opened.checked(std::move(image)));
      },
      "The tile's memory image as a uint8 NumPy array, starting at tile_load_base(tile).");
  def_method(
      type, "tile_load_base", {"PackageView.tile_load_base", {"physical_tile"}, 1},
      [](const OpenedView& opened, const Arguments& arguments) {
        const auto tile = integer_from<std::uint32_t>(arguments[0], arguments.what(0));
        return opened.checked(opened.checked().tile_load_base(tile));
      },
      "The tile memory address of the first byte of tile_image(tile).");
  def_method(
      type, "output_bytes", {"PackageView.output_bytes", {"name", "buffer"}, 2},
      [](const OpenedView& opened, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        const BorrowedBytes source(arguments[1], arguments.what(1));
        return view_of_buffer(opened.checked(opened.checked().output_bytes(name, source.bytes())),
                              py::reinterpret_borrow<py::object>(arguments[1]));
      },
      "The output's bytes in a runtime output buffer: a read-only uint8 NumPy view, no copy.");
  def_method(
      type, "output_array", {"PackageView.output_array", {"name", "buffer"}, 2},
      [](const OpenedView& opened, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        const BorrowedBytes source(arguments[1], arguments.what(1));
        const auto& view = opened.checked();
        const auto bytes = opened.checked(view.output_bytes(name, source.bytes()));
        return typed_output(view.outputs()[unwrap(view.output_binding(name)).index], bytes,
                            py::reinterpret_borrow<py::object>(arguments[1]));
      },
      "The output as a read-only NumPy array of the binding's dtype and shape, as "
      "Application.output_array.");
  def_method(
      type, "output_buffer_size", {"PackageView.output_buffer_size"},
      [](const OpenedView& opened, const Arguments&) {
        return opened.checked(opened.checked().output_buffer_size());
      },
      "Bytes of a runtime output buffer: every output's image, back to back.");
  def_method(
      type, "profile_report", {"PackageView.profile_report", {"buffer", "clock_hz"}, 2},
      [](const OpenedView& opened, const Arguments& arguments) {
        const BorrowedBytes source(arguments[0], arguments.what(0));
        const auto clock_hz = integer_from<std::uint64_t>(arguments[1], arguments.what(1));
        const auto& view = opened.checked();
        auto report = [&] {
          py::gil_scoped_release released;
          return view.profile_report(source.bytes(), clock_hz);
        }();
        return RecordView<ProfileReport>{
            TreePlace<ProfileReport>::own(opened.checked(std::move(report)), "ProfileReport")};
      },
      "A profile report from the counters of output \"profile.cycles\" in a runtime output "
      "buffer.");
  def_method(
      type, "application", {"PackageView.application"},
      [](const OpenedView& opened, const Arguments&) {
        const auto& view = opened.checked();
        auto application = [&] {
          py::gil_scoped_release released;
          return view.to_application();
        }();
        opened.check();
        return RecordView<Application>{
            TreePlace<Application>::own(std::move(application), "Application")};
      },
      "A full owning copy of the package, segment data included.");
  type.def("__repr__", [](const OpenedView& opened) {
    return fmt::format("PackageView(message_size={}, tiles={}, outputs={}, source={})",
                       opened.view->message_size(), opened.view->tiles().size(),
                       opened.view->outputs().size(), opened.file ? "file" : "bytes");
  });
}

}  // namespace quv_package::python
