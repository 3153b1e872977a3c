// A package as the JSON writer and the diff read it: its fields from records, and its tiles as
// `TileView`s, so that segment data is read where it lies (a mapped file, or the records' own
// bytes) and a tile has one shape whichever way the package was read.
#pragma once

#include <span>
#include <type_traits>

#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"

namespace quvpkg {

// Spans, which the generic walks (JSON, diffs) take as they take vectors: the view's shape holds
// its segments and their data as spans.
template <class T>
struct is_span : std::false_type {};
template <class T>
struct is_span<std::span<T>> : std::true_type {};

struct PackageParts {
  const quv_package::Application& records;  // every field but `tiles`, which is not looked at
  std::span<const quv_package::TileView> tiles;
};

// The parts of a package opened in place: nothing copied.
[[nodiscard]] inline PackageParts parts_of(const quv_package::PackageView& view) {
  return {.records = view.records_but_tiles(), .tiles = view.tiles()};
}

}  // namespace quvpkg
