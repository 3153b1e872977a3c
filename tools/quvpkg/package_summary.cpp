/*
 * Builds a PackageSummary from an opened package's metadata. For each tile it records the segment
 * count, the bytes of segment data read through the view and the tile memory its segments occupy.
 * It then adds the minimum, median and maximum of that memory and one entry per binding.
 */
#include "package_summary.hpp"

#include <algorithm>
#include <numeric>

namespace quvpkg {

PackageSummary summarize(const quv_package::PackageView& view, std::uint64_t file_bytes,
                         quv_package::PackageSizes sizes) {
  const quv_package::Application& application = view.metadata();
  PackageSummary summary{.file_bytes = file_bytes, .sizes = std::move(sizes)};
  std::vector<std::uint64_t> memory;
  for (std::size_t t = 0; t < application.tiles.size(); ++t) {
    const auto& tile = application.tiles[t];
    TileUsage usage{.physical_tile = tile.physical_tile, .segments = tile.segments.size()};
    for (std::size_t s = 0; s < tile.segments.size(); ++s) {
      // t and s are positions in the tile and segment lists, the indices that segment_data takes,
      // and only the span's length is used.
      usage.data_bytes += view.segment_data(t, s).size();
      usage.memory_bytes += tile.segments[s].memory_size;
    }
    summary.tiles.push_back(usage);
    memory.push_back(usage.memory_bytes);
  }
  std::ranges::sort(memory);
  if (!memory.empty()) {
    summary.memory_min = memory.front();
    summary.memory_max = memory.back();
    // {4, 8, 16} gives a median of 8 and {4, 8, 16, 32} gives 12; with no tiles, all three stay 0.
    const std::size_t middle = memory.size() / 2;
    summary.memory_median =
        memory.size() % 2 == 1
            ? static_cast<double>(memory[middle])
            : (static_cast<double>(memory[middle - 1]) + static_cast<double>(memory[middle])) / 2;
  }
  // Entries point into the metadata's binding lists, so they stay valid only while the view does.
  const auto add_group = [&](std::string_view group, const auto& bindings) {
    for (const auto& binding : bindings) {
      // A valid package has no overflowing binding, so the length is always there.
      summary.bindings.push_back({group, &binding, binding.byte_len().value_or(0)});
    }
  };
  add_group("input", application.inputs);
  add_group("output", application.outputs);
  add_group("weight", application.weights);
  return summary;
}

}  // namespace quvpkg
