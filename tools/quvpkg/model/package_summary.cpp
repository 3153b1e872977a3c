/*
 * Builds a PackageSummary from a package view. For each tile it records the segment count, the
 * stored data bytes and the occupied memory, then the minimum, median and maximum of that memory
 * across tiles, and one entry per input, output and weight binding. Segment data is measured by
 * span length.
 */
#include "package_summary.hpp"

#include <algorithm>
#include <numeric>

namespace quvpkg {

PackageSummary summarize(const quv_package::PackageView& view, bool bytes_after_message,
                         quv_package::PackageSizes sizes) {
  PackageSummary summary{.bytes_after_message = bytes_after_message, .sizes = std::move(sizes)};
  std::vector<std::uint64_t> memory;
  for (const quv_package::TileView& tile : view.tiles()) {
    TileUsage usage{.physical_tile = tile.physical_tile, .segments = tile.segments.size()};
    for (const quv_package::SegmentView& segment : tile.segments) {
      usage.data_bytes += segment.data.size();
      usage.memory_bytes += segment.memory_size;
    }
    summary.tiles.push_back(usage);
    memory.push_back(usage.memory_bytes);
  }
  std::ranges::sort(memory);
  if (!memory.empty()) {
    summary.memory_min = memory.front();
    summary.memory_max = memory.back();
    // With the sizes sorted, an odd count takes the middle value ({4, 8, 16} gives 8) and an even
    // count averages the two around it ({4, 8, 16, 32} gives 12). With no tiles, all three stay 0.
    const std::size_t middle = memory.size() / 2;
    summary.memory_median =
        memory.size() % 2 == 1
            ? static_cast<double>(memory[middle])
            : (static_cast<double>(memory[middle - 1]) + static_cast<double>(memory[middle])) / 2;
  }
  // Each entry keeps a pointer into the view's binding lists, which is why the view must outlive
  // the summary.
  const auto add_group = [&](std::string_view group, const auto& bindings) {
    for (const auto& binding : bindings) {
      // A valid package has no overflowing binding, so the length is always there.
      summary.bindings.push_back({group, &binding, binding.byte_len().value_or(0)});
    }
  };
  add_group("input", view.inputs());
  add_group("output", view.outputs());
  add_group("weight", view.weights());
  return summary;
}

}  // namespace quvpkg
