/*
 * Exposes a package view's tiles and segments to Python as read-only handles. A handle holds a
 * shared pointer to the opened view plus tile and segment indexes, never references into it, so
 * every Python handle keeps the view alive. `tiles_of` checks the view and wraps it in a
 * `TileViewList`. Indexing that list makes `TileView` handles, whose `segments` property makes a
 * `SegmentViewList` of `SegmentView` handles. Reprs and `==` read first, then call `check_usable`,
 * so a result built from bytes that met a truncation is never returned. `bind_tile_views`
 * registers the classes; pybind11 can only cast a handle, as `tiles_of` does, once its class is
 * registered.
 */
#include "tile_views.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "buffers.hpp"
#include "construction.hpp"
#include "pickling.hpp"
#include "record_docs.hpp"
#include "record_repr.hpp"
#include "sequences.hpp"

namespace quv_package::python {
namespace {

using Opened = std::shared_ptr<const OpenedView>;

// Each finds its part of the view anew on every use, after checking that the view's file was not
// found truncated.
struct ViewTiles {
  // Shared ownership: the `OpenedView` lives as long as any list or element handle made from it.
  Opened opened;
  [[nodiscard]] std::span<const TileView> get() const { return opened->checked().tiles(); }
};

// `tile` is the position given by `TileViewList`'s element maker; `get` indexes the span with
// `operator[]`, which checks no bounds, so the index must stay below the view's tile count.
struct ViewTile {
  Opened opened;
  std::size_t tile = 0;
  [[nodiscard]] const TileView& get() const { return opened->checked().tiles()[tile]; }
};

// Locates one tile's segment list by tile index; `TileView.segments` makes it.
struct ViewSegments {
  Opened opened;
  std::size_t tile = 0;
  [[nodiscard]] std::span<const SegmentView> get() const {
    return opened->checked().tiles()[tile].segments;
  }
};

// Two indexes, tile then segment, each resolved afresh on every `get`.
struct ViewSegment {
  Opened opened;
  std::size_t tile = 0;
  std::size_t segment = 0;
  [[nodiscard]] const SegmentView& get() const {
    return opened->checked().tiles()[tile].segments[segment];
  }
};

// Compares data element by element with `ranges::equal`, so two views over different sources with
// equal bytes and equal fields are equal.
bool same_segment(const SegmentView& view, const SegmentView& other) {
  return view.address == other.address && view.memory_size == other.memory_size &&
         view.flags == other.flags && std::ranges::equal(view.data, other.data);
}

// Overload for the owned `Segment` record; it compares the same four fields, so `def_equality`'s
// comparer works against either type.
bool same_segment(const SegmentView& view, const Segment& record) {
  return view.address == record.address && view.memory_size == record.memory_size &&
         view.flags == record.flags && std::ranges::equal(view.data, record.data);
}

// `Other` is `TileView` or `TileImage`; the lambda picks whichever `same_segment` overload matches
// the other side's segment type.
template <class Other>
bool same_tile(const TileView& view, const Other& other) {
  const auto& segments = other.segments;
  return view.physical_tile == other.physical_tile && view.entry_point == other.entry_point &&
         view.command_address == other.command_address &&
         view.diagnostic_address == other.diagnostic_address &&
         view.segments.size() == segments.size() &&
         std::ranges::equal(view.segments, segments,
                            [](const auto& a, const auto& b) { return same_segment(a, b); });
}

// Renders the address through `append_short_repr` and the data through `append_bytes`;
// `memory_size` and `flags` are plain decimal.
void append_segment(std::string& out, const SegmentView& segment) {
  out += "SegmentView(address=";
  append_short_repr(out, segment.address, "address");
  out += fmt::format(", memory_size={}, data=", segment.memory_size);
  repr_detail::append_bytes(out, segment.data);
  out += fmt::format(", flags={})", segment.flags);
}

// The three address fields share one loop and one short-repr helper; segments show only as a
// count, e.g. `segments=<3 SegmentView>`, never their contents.
void append_tile(std::string& out, const TileView& tile) {
  out += fmt::format("TileView(physical_tile={}", tile.physical_tile);
  for (const auto& [name, value] :
       {std::pair<std::string_view, std::uint32_t>{"entry_point", tile.entry_point},
        {"command_address", tile.command_address},
        {"diagnostic_address", tile.diagnostic_address}}) {
    out += fmt::format(", {}=", name);
    append_short_repr(out, value, name);
  }
  out += fmt::format(", segments=<{} SegmentView>)", tile.segments.size());
}

// A repr built from the view's bytes: a read that met a truncation raises instead.
template <class Render>
std::string checked_repr(const Opened& opened, const Render& render) {
  // Render first and check second: the check catches a truncation met while rendering, and it runs
  // before the string is returned.
  std::string out = render();
  opened->check_usable();
  return out;
}

// `repr` of a tile or segment view: `append`'s rendering of its record, checked like every read.
template <class Handle, class Append>
void def_element_repr(py::class_<Handle>& type, Append append) {
  // `append` is captured by value because the bound lambda outlives this call.
  type.def("__repr__", [append](const Handle& self) {
    return checked_repr(self.opened, [&] {
      std::string out;
      append(out, self.get());
      return out;
    });
  });
}

// `==` of a view type with itself and with its record type, by value, data included.
template <class Handle, class Record, class Same>
void def_equality(py::class_<Handle>& type, const Same& same) {
  // Accepts any Python object: the same handle type, the owned record type, or anything else.
  type.def(
      "__eq__",
      [same](const Handle& self, py::handle other) -> py::object {
        bool equal = false;
        if (py::isinstance<Handle>(other)) {
          // The two handles may belong to different opened views; only the values are compared.
          equal = same(self.get(), other.cast<const Handle&>().get());
        } else if (py::isinstance<RecordView<Record>>(other)) {
          // `place.get()` yields the owned record, which goes to the record overload of the
          // comparer.
          equal = same(self.get(), other.cast<const RecordView<Record>&>().place.get());
        } else {
          // Returning NotImplemented lets Python try the reflected comparison; for unrelated types
          // it ends in False rather than an error.
          return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        // Checked after comparing, for the same reason as in `checked_repr`.
        self.opened->check_usable();
        return py::bool_(equal);
      },
      py::is_operator());
}

// A read-only sequence class `name` over `List` (whose `get()` gives a span): element `i` is
// `make(list, i)`, and the repr shows the first elements rendered by `append`.
template <class List, class Make, class Append>
void bind_view_list(py::module_& module, const char* name, const char* doc, const Make& make,
                    const Append& append) {
  py::class_<List> list(module, name, doc, py::is_final());
  forbid_construction(list, std::string(name) + " objects come from PackageView.tiles");
  // `len` goes through `get`, so it too raises once the view is known to be truncated.
  list.def("__len__", [](const List& self) { return self.get().size(); });
  list.def("__getitem__", [name = std::string(name), make](const List& self, py::handle key) {
    return sequence_item(key, self.get().size(), name,
                         [&](std::size_t index) { return py::cast(make(self, index)); });
  });
  list.def("__reduce__", [](py::handle self) { return reduce_to_list(self); });
  list.def("__repr__", [append](const List& self) {
    return checked_repr(self.opened, [&] {
      // The span is read once, inside the render, so the check that follows covers every element
      // shown.
      const auto items = self.get();
      return bounded_list_repr(
          items.size(), [&](std::string& out, std::size_t index) { append(out, items[index]); });
    });
  });
  register_sequence(list, "a PackageView is read-only");
}

// Binds `SegmentView` and its list class `SegmentViewList`.
void bind_segments(py::module_& module) {
  py::class_<ViewSegment> segment(module, "SegmentView",
                                  "A segment of a PackageView, read-only: the fields of Segment, "
                                  "its data a read-only NumPy view of the source.",
                                  py::is_final());
  forbid_construction(segment, "SegmentView objects come from PackageView.tiles");
  segment.def_property_readonly(
      "address", [](const ViewSegment& self) { return self.get().address; },
      record_doc("Segment", "address"));
  segment.def_property_readonly(
      "memory_size", [](const ViewSegment& self) { return self.get().memory_size; },
      record_doc("Segment", "memory_size"));
  segment.def_property_readonly(
      "data",
      [](const ViewSegment& self) {
        // The array is tied to `keeper()`, so the source bytes it points into outlive the handle.
        return read_only_view(self.get().data, self.opened->keeper());
      },
      "Initial contents of the start of the range: a read-only uint8 NumPy view of the source "
      "(the file or the bytes given), never a copy; it keeps the view alive.");
  segment.def_property_readonly(
      "flags", [](const ViewSegment& self) { return self.get().flags; },
      record_doc("Segment", "flags"));
  // Pickles as a call to the owned `Segment` record type. Fields come through the public
  // properties, and `data` is copied out with `tobytes`, so an unpickled object holds its own
  // bytes and no view.
  segment.def("__reduce__", [](py::handle self) {
    py::dict fields;
    for (const char* name : {"address", "memory_size", "flags"}) fields[name] = self.attr(name);
    fields["data"] = py::bytes(self.attr("data").attr("tobytes")());
    return reduce_to_call(py::type::of<RecordView<Segment>>(), fields);
  });
  // A generic lambda, because `def_equality` calls it with the view on both sides and also with
  // view and record.
  def_equality<ViewSegment, Segment>(
      segment, [](const auto& a, const auto& b) { return same_segment(a, b); });
  def_element_repr(segment, append_segment);

  bind_view_list<ViewSegments>(
      module, "SegmentViewList",
      "The segments of a TileView: a read-only sequence of SegmentView with constant-time len "
      "and indexing.",
      [](const ViewSegments& list, std::size_t index) {
        // The new element shares the list's view and tile index and adds its own segment index.
        return ViewSegment{list.opened, list.tile, index};
      },
      append_segment);
}

// Binds `TileView` and its list class `TileViewList`.
void bind_tiles(py::module_& module) {
  py::class_<ViewTile> tile(module, "TileView",
                            "A tile of a PackageView, read-only: the fields of TileImage, its "
                            "segments a SegmentViewList.",
                            py::is_final());
  forbid_construction(tile, "TileView objects come from PackageView.tiles");
  // The four `uint32` fields share one loop through pointers to members; each property captures
  // its member pointer by value.
  for (const auto& [name, member] : {std::pair<const char*, std::uint32_t TileView::*>{
                                         "physical_tile", &TileView::physical_tile},
                                     {"entry_point", &TileView::entry_point},
                                     {"command_address", &TileView::command_address},
                                     {"diagnostic_address", &TileView::diagnostic_address}}) {
    tile.def_property_readonly(
        name, [member](const ViewTile& self) { return self.get().*member; },
        record_doc("TileImage", name));
  }
  tile.def_property_readonly(
      "segments",
      [](const ViewTile& self) {
        // The tile is fetched and discarded so a truncated view raises when `segments` is read,
        // not only later when the list is used.
        static_cast<void>(self.get());
        return ViewSegments{self.opened, self.tile};
      },
      "The tile's memory segments: a read-only SegmentViewList.");
  // Pickles as an owned `TileImage`. `segments` becomes a plain list of `SegmentView`, and each of
  // those pickles through its own `__reduce__` as a `Segment`.
  tile.def("__reduce__", [](py::handle self) {
    py::dict fields;
    for (const char* name :
         {"physical_tile", "entry_point", "command_address", "diagnostic_address"}) {
      fields[name] = self.attr(name);
    }
    fields["segments"] = py::list(self.attr("segments"));
    return reduce_to_call(py::type::of<RecordView<TileImage>>(), fields);
  });
  // Instantiates `same_tile` for view against view and for view against `TileImage`.
  def_equality<ViewTile, TileImage>(tile,
                                    [](const auto& a, const auto& b) { return same_tile(a, b); });
  def_element_repr(tile, append_tile);

  bind_view_list<ViewTiles>(
      module, "TileViewList",
      "The tiles of a PackageView: a read-only sequence of TileView with constant-time len and "
      "indexing.",
      [](const ViewTiles& list, std::size_t index) {
        // The element handle shares the list's view and carries its index.
        return ViewTile{list.opened, index};
      },
      append_tile);
}

}  // namespace

// Both classes must be registered before any handle is cast.
void bind_tile_views(py::module_& module) {
  bind_segments(module);
  bind_tiles(module);
}

py::object tiles_of(const OpenedView& opened) {
  // Checked before wrapping, so reading `.tiles` on a view already found truncated raises at once.
  opened.check_usable();
  // `shared_from_this` requires that `opened` is owned by a `shared_ptr`; the list then shares
  // that ownership.
  return py::cast(ViewTiles{opened.shared_from_this()});
}

}  // namespace quv_package::python
