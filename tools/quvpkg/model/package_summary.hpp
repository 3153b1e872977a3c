// What `quvpkg info` shows: the figures derived from a package. summary_text.hpp and
// summary_json.hpp give their two forms.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quv_package/package_sizes.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"

namespace quvpkg {

struct TileUsage {
  std::uint32_t physical_tile = 0;
  std::size_t segments = 0;
  std::uint64_t data_bytes = 0;    // segment data stored in the package
  std::uint64_t memory_bytes = 0;  // tile memory the segments occupy
};

struct BindingUsage {
  std::string_view group;  // "input", "output" or "weight"
  const quv_package::Binding* binding = nullptr;
  std::uint64_t byte_len = 0;
};

struct PackageSummary {
  // Whether the file holds bytes after the message. Not how many: that would mean reading a
  // stream to its end, which may never come, and a file and the same bytes through a pipe must
  // give the same summary.
  bool bytes_after_message = false;
  quv_package::PackageSizes sizes;
  std::vector<TileUsage> tiles{};
  // Tile memory occupied per tile, over all tiles (a valid package has at least one).
  std::uint64_t memory_min = 0;
  double memory_median = 0;
  std::uint64_t memory_max = 0;
  std::vector<BindingUsage> bindings{};
};

// Segment data is only measured, never read, so a mapped package stays unread. `view` must
// outlive the summary.
[[nodiscard]] PackageSummary summarize(const quv_package::PackageView& view,
                                       bool bytes_after_message, quv_package::PackageSizes sizes);

}  // namespace quvpkg
