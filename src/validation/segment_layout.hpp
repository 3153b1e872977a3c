// The data of a package's segments wherever it lives: in the records, in a source that writes it
// into the file being written, or in a mapped file. The validator, the size walk and the writer all
// take it in this one shape: one entry per segment, in tile order and then segment order, holding
// its data's length and, once the size walk has met it, the message word where its data begins.
// The writer places each segment's data at that word, so the order in which the builder allocates
// is written down once, in the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {

class SegmentLayout {
 public:
  // The lengths of the records' own segment data.
  [[nodiscard]] static SegmentLayout of_records(const Application& application) {
    SegmentLayout layout;
    layout.reserve(application);
    for (const auto& tile : application.tiles) {
      layout.begin_tile();
      for (const auto& segment : tile.segments) layout.add(segment.data.size());
    }
    return layout;
  }

  // The lengths of `segments`, the data of the records' segments (whose own data is not looked
  // at), in tile and then segment order.
  [[nodiscard]] static SegmentLayout of_views(const Application& application,
                                              std::span<const SegmentView> segments) {
    SegmentLayout layout;
    layout.reserve(application);
    auto next = segments.begin();
    for (const auto& tile : application.tiles) {
      layout.begin_tile();
      for (std::size_t s = 0; s < tile.segments.size(); ++s) layout.add((next++)->data.size());
    }
    return layout;
  }

  // Room for the segments of `application`, before they are added.
  void reserve(const Application& application) {
    std::size_t segments = 0;
    for (const auto& tile : application.tiles) segments += tile.segments.size();
    tile_starts_.reserve(application.tiles.size());
    lengths_.reserve(segments);
    words_.reserve(segments);
  }

  // Starts the next tile's segments.
  void begin_tile() { tile_starts_.push_back(lengths_.size()); }
  // Adds the next segment, whose data is `length` bytes long.
  void add(std::size_t length) {
    lengths_.push_back(length);
    words_.push_back(0);
  }

  // The number of segments of every tile together.
  [[nodiscard]] std::size_t count() const noexcept { return lengths_.size(); }
  // The data length of the `index`th segment of the package.
  [[nodiscard]] std::size_t length(std::size_t index) const { return lengths_[index]; }
  // The data length of segment `segment` of `tiles[tile]`.
  [[nodiscard]] std::size_t length(std::size_t tile, std::size_t segment) const {
    return lengths_[tile_starts_[tile] + segment];
  }

  // The size walk's record: the `index`th segment's data begins at message word `word` (the root
  // pointer is word 0).
  void place(std::size_t index, std::uint64_t word) { words_[index] = word; }
  [[nodiscard]] std::uint64_t word(std::size_t index) const { return words_[index]; }

 private:
  std::vector<std::size_t> lengths_;
  std::vector<std::size_t> tile_starts_;
  std::vector<std::uint64_t> words_;
};

}  // namespace quv_package::detail
