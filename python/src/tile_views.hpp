// The tiles of a PackageView in Python: `view.tiles` is a TileViewList of TileView objects, whose
// `segments` are SegmentViewLists of SegmentView objects. All are read-only and keep the view
// alive; len and indexing take constant time, and a segment's `data` is a read-only NumPy view of
// the source, never a copy.
#pragma once

#include <pybind11/pybind11.h>

#include "opened_view.hpp"

namespace quv_package::python {

void bind_tile_views(py::module_& module);

// `opened`'s tiles, as a TileViewList.
[[nodiscard]] py::object tiles_of(const OpenedView& opened);

}  // namespace quv_package::python
