// `PackageView`: a package opened in place. Segment data stays in the file the view owns or in
// the source bytes, which the Python object keeps alive, so segment data and output bytes come out
// as read-only NumPy views without a copy. A view never changes once open: its queries run without
// the GIL, and its records are read-only views (see opened_view.hpp). Every call on a view of a
// file checks whether the file was found truncated (see fault_guard.hpp) and raises PackageError
// (kind Io) if so.
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "arguments.hpp"
#include "bindings.hpp"
#include "buffers.hpp"
#include "construction.hpp"
#include "errors.hpp"
#include "format_check.hpp"
#include "guarded_file.hpp"
#include "loader_queries.hpp"
#include "member_values.hpp"
#include "opened_view.hpp"
#include "pickling.hpp"
#include "record_docs.hpp"
#include "tile_views.hpp"
#include "trailer_keys.hpp"

namespace quv_package::python {
namespace {

using ViewClass = py::class_<OpenedView, std::shared_ptr<OpenedView>>;

// Opens the view over `source` (bytes that `opened` keeps) or, without one, over `file`, which the
// view then owns; `subject` names them if they are another kind of file.
// Verified first when `verification` is given.
std::shared_ptr<OpenedView> opened_view(std::shared_ptr<OpenedView> opened,
                                        std::optional<FileBuffer> file, std::string_view subject,
                                        const std::optional<VerifyOptions>& verification = {}) {
  // Runs without the GIL and yields either the opened view or the error to raise. A given file is
  // moved into the view only when it is opened.
  auto view = [&]() -> std::expected<PackageView, PackageError> {
    py::gil_scoped_release released;
    // The bytes are taken before the file is moved into PackageView::open, so the format check
    // reads them while the file is still held here.
    const auto bytes = file ? file->bytes() : opened->source->bytes();
    // Worded while the file is ours, and only said when the view refuses it.
    auto format = expect_format(bytes, FileFormat::application_package, subject);
    auto opened_bytes = [&] {
      if (verification) {
        return file ? PackageView::open(std::move(*file), *verification)
                    : PackageView::open(bytes, *verification);
      }
      return file ? PackageView::open(std::move(*file)) : PackageView::open(bytes);
    }();
    // When the view refuses the bytes and they are another kind of file, the format error wins, so
    // a profile report gets its own sentence. When the view opens, any format error is dropped.
    if (!opened_bytes && !format) return std::unexpected(std::move(format.error()));
    return opened_bytes;
  }();
  opened->check_usable();  // a truncation met while opening
  // unwrap throws before a view is set, so a failed open returns no holder and the moved file goes
  // with the error.
  opened->view.emplace(unwrap(std::move(view)));
  return opened;
}

// The indices come from Python, so both are checked against the lists. pybind11 turns
// std::out_of_range into IndexError, as the docstring promises.
std::span<const std::uint8_t> segment_data(const PackageView& view, std::size_t tile_index,
                                           std::size_t segment_index) {
  if (tile_index >= view.tiles().size() ||
      segment_index >= view.tiles()[tile_index].segments.size()) {
    throw std::out_of_range("PackageView.segment_data: no such segment");
  }
  return view.tiles()[tile_index].segments[segment_index].data;
}

// A read-only property `name` for the view's record or list `accessor()`, documented as the
// Application field of that name.
template <class Accessor>
void def_records(ViewClass& type, const char* name, Accessor accessor) {
  type.def_property_readonly(
      name,
      [name, accessor](const OpenedView& self) {
        // The accessor is a PackageView member function called on the checked view, so a closed or
        // truncated view raises before any list is read. The path, such as 'PackageView.inputs',
        // names the list in the record tree.
        const auto& records = (self.checked().*accessor)();
        return member_to_python(self.place(records, fmt::format("PackageView.{}", name)));
      },
      fmt::format("{} Read-only.", record_doc("Application", name)).c_str());
}

void bind_opening(ViewClass& type) {
  def_static_method(
      type, "open", {"PackageView.open", {"path", "trusted_keys"}, 1},
      [](const Arguments& arguments) {
        const auto path = path_from(arguments[0], arguments.what(0));
        std::optional<VerifyOptions> verification;
        // trusted_keys left out or given as None both mean no verification.
        if (arguments.given(1) && !arguments[1].is_none()) {
          verification = verify_options_from(arguments[1], arguments.what(1));
        }
        // A stream is read to its end when verified, for its trailer follows the message.
        auto opened_file = [&] {
          // The file is opened without the GIL. Verification needs the whole extent, because the
          // trailer follows the framed message.
          py::gil_scoped_release released;
          return GuardedFile::open(
              path, verification ? FileBuffer::Extent::whole : FileBuffer::Extent::framed_message);
        }();
        // File-system errors raise here as their OSError subclass. The guard is stored in the
        // holder before opening, so check_usable in opened_view sees a truncation met while
        // opening.
        auto [file, guard] = unwrap_file(std::move(opened_file), arguments[0]);
        auto opened = std::make_shared<OpenedView>();
        opened->guard = std::move(guard);
        return opened_view(std::move(opened), std::move(file), file_subject(path), verification);
      },
      "Opens the package in the file at `path`, which the view keeps: a regular file is mapped, "
      "not read. A profile report or JSON text is refused as Application.open refuses it. With "
      "`trusted_keys` (PublicKey objects; an empty list checks the digests alone), the package's "
      "trailer is verified first and PackageError says what failed; a pipe is then read to its "
      "end, so that its trailer is verified too.");
  def_static_method(
      type, "read", {"PackageView.read", {"data"}, 1},
      [](const Arguments& arguments) {
        // PackageView.read takes no trusted_keys. With no file, opened_view reads the source bytes
        // that this holder keeps alive.
        auto opened = std::make_shared<OpenedView>();
        opened->source = std::make_unique<MessageSource>(arguments[0], arguments.what(0));
        return opened_view(std::move(opened), std::nullopt, data_subject);
      },
      "Opens the package at the start of a bytes-like object. A bytes object is used in place "
      "and kept alive by the view; any other buffer is copied first. A profile report or JSON "
      "text is refused as Application.read refuses it.");
}

void bind_records(ViewClass& type) {
  type.def_property_readonly(
      "compiler_version",
      [](const OpenedView& self) { return text_to_python(self.checked().compiler_version()); },
      record_doc("Application", "compiler_version"));
  // Unlike the other lists, tiles go through tiles_of, whose segment data come out as NumPy views.
  type.def_property_readonly(
      "tiles", [](const OpenedView& self) { return tiles_of(self); },
      "The package's tiles: a read-only TileViewList whose segments' data are read-only NumPy "
      "views of the source.");
  // Each list becomes a read-only record tree rooted at this holder, named by the property.
  def_records(type, "inputs", &PackageView::inputs);
  def_records(type, "outputs", &PackageView::outputs);
  def_records(type, "weights", &PackageView::weights);
  def_records(type, "host_exchange", &PackageView::host_exchange);
  def_records(type, "entry_points", &PackageView::entry_points);
  def_records(type, "device_config_writes", &PackageView::device_config_writes);
  def_records(type, "profile_tiles", &PackageView::profile_tiles);
  def_records(type, "debug_symbols", &PackageView::debug_symbols);
  def_records(type, "debug_regions", &PackageView::debug_regions);
  type.def_property_readonly(
      "message_size", [](const OpenedView& self) { return self.checked().message_size(); },
      "Bytes of the framed message: segment table, padding and segments.");
}

void bind_queries(ViewClass& type) {
  def_method(
      type, "tile_index", {"PackageView.tile_index", {"physical_tile"}, 1},
      [](const OpenedView& self, const Arguments& arguments) {
        const auto tile = integer_from<std::uint32_t>(arguments[0], arguments.what(0));
        // PackageError when no tile has that physical number.
        return unwrap(self.checked().tile_index(tile));
      },
      "The position in `tiles` of the tile numbered `physical_tile`; PackageError \"unknown "
      "tile N\" when there is none.");
  def_method(
      type, "segment_data", {"PackageView.segment_data", {"tile_index", "segment_index"}, 2},
      [](const OpenedView& self, const Arguments& arguments) {
        const auto tile = integer_from<std::size_t>(arguments[0], arguments.what(0));
        const auto segment = integer_from<std::size_t>(arguments[1], arguments.what(1));
        // keeper's capsule holds a shared_ptr to this holder, so a close() while the array lives
        // only marks the view closed. The source is released when the capsule goes.
        return read_only_view(segment_data(self.checked(), tile, segment), self.keeper());
      },
      "tiles[tile_index].segments[segment_index].data: a read-only NumPy view of the source; "
      "IndexError for an index that names no segment.");
  // ViewAccess runs each loader query without the GIL and checks for truncation afterwards.
  bind_loader_queries(type, "PackageView", ViewAccess{});
  def_method(
      type, "to_application", {"PackageView.to_application"},
      [](const OpenedView& self, const Arguments&) {
        // The copy is made without the GIL, while a shared_ptr keeps the holder alive against a
        // close() in another thread. owned_view wraps the new Application.
        return owned_view(ViewAccess{}.read(
            self, [](const PackageView& view) -> std::expected<Application, PackageError> {
              return view.to_application();
            }));
      },
      "A full copy of the package that can be edited, segment data included: equal to what "
      "Application.read gives for the same bytes.");
  // A second close sets the flag again and resets pointers that are already empty, or returns
  // early as the first did, so it does nothing more.
  type.def(
      "close", [](OpenedView& self) { self.close(); },
      "Closes the view: every later use of it, or of a view of its records, raises ValueError. "
      "The file is unmapped (or the bytes let go) now, or when the last NumPy array or view "
      "taken from it goes. Closing twice does nothing.");
  type.def(
      "__enter__", [](py::handle self) { return self; }, "The view itself.");
  type.def(
      "__exit__", [](OpenedView& self, const py::args&) { self.close(); },
      "Closes the view; exceptions go on.");
  type.def("__repr__", [](const OpenedView& self) -> std::string {
    // Tested first because checked() raises ValueError on a closed view. A truncated file still
    // raises PackageError from checked().
    if (self.closed) return "PackageView(closed)";
    const auto& view = self.checked();
    return fmt::format("PackageView(message_size={}, tiles={}, outputs={}, source={})",
                       view.message_size(), view.tiles().size(), view.outputs().size(),
                       self.guard ? "file" : "bytes");
  });
}

}  // namespace

void bind_package_view(py::module_& module) {
  bind_tile_views(module);
  // The shared_ptr holder shares ownership with the make_shared objects returned by open and read,
  // which shared_from_this, keeper and place rely on.
  ViewClass type(module, "PackageView",
                 "A validated package read in place: segment data is not copied, and nothing in "
                 "it can be changed. Make one with PackageView.open(path) or "
                 "PackageView.read(data); to_application() gives a copy that can be edited.",
                 py::is_final());
  // Only open and read make a view, each with a source or a guarded file set before opening.
  forbid_construction(type,
                      "PackageView objects are made by PackageView.open(path) or "
                      "PackageView.read(data)");
  // A view reads its file or buffer in place, so it has no state a pickle could carry.
  refuse_pickling(type,
                  "PackageView objects cannot be pickled: a view reads its file or buffer in "
                  "place; pickle view.to_application(), or pass the path and open it again");
  bind_opening(type);
  bind_records(type);
  bind_queries(type);
}

}  // namespace quv_package::python
