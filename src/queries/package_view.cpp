// A package opened in place: its tiles, indexed by number, and the queries that answer from them.
#include "quv_package/package_view.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "codec/package_reader.hpp"
#include "integrity/chunk_check.hpp"
#include "integrity/trailer_check.hpp"
#include "integrity/trailer_layout.hpp"
#include "queries/tile_image.hpp"

namespace quv_package {
namespace {

template <class T>
using Expected = std::expected<T, PackageError>;

// `tile`'s fields with `segments`, its segments in the view's shape.
TileView view_of(const TileImage& tile, std::span<const SegmentView> segments) {
  // The tile's scalar fields are copied from the record; only the segments refer to storage held
  // elsewhere.
  return TileView{.physical_tile = tile.physical_tile,
                  .entry_point = tile.entry_point,
                  .command_address = tile.command_address,
                  .diagnostic_address = tile.diagnostic_address,
                  .segments = segments};
}

}  // namespace

// The segments of all tiles go into one flat vector, and each tile view takes a subspan of it.
TileViews::TileViews(std::span<const TileImage> tiles) {
  std::size_t count = 0;
  for (const TileImage& tile : tiles) count += tile.segments.size();
  // Reserving the total first matters. The subspans taken below point into segments_, and a
  // push_back that grew the vector would leave the earlier ones pointing at freed storage.
  segments_.reserve(count);
  tiles_.reserve(tiles.size());
  for (const TileImage& tile : tiles) {
    const std::size_t first = segments_.size();
    for (const Segment& segment : tile.segments) {
      segments_.push_back(SegmentView{.address = segment.address,
                                      .memory_size = segment.memory_size,
                                      .data = segment.data,
                                      .flags = segment.flags});
    }
    tiles_.push_back(view_of(tile, std::span(segments_).subspan(first, tile.segments.size())));
  }
}

// segments must hold every tile's segments back to back, in tile order, with as many per tile as
// its record has. Each tile takes the next tile.segments.size() entries. The spans in tiles_ point
// into segments_, so segments_ must not be resized after this.
PackageView::PackageView(Application records, std::vector<SegmentView> segments,
                         std::size_t message_size)
    : records_(std::move(records)), segments_(std::move(segments)), message_size_(message_size) {
  // The tiles are moved out of records_, leaving it with an empty tile list.
  std::vector<TileImage> tiles = std::exchange(records_.tiles, {});
  tiles_.reserve(tiles.size());
  std::size_t first = 0;
  std::uint32_t highest = 0;
  for (const TileImage& tile : tiles) {
    tiles_.push_back(view_of(tile, std::span(segments_).subspan(first, tile.segments.size())));
    first += tile.segments.size();
    highest = std::max(highest, tile.physical_tile);
  }

  // The first tile in list order wins a number, as the records' lookup has it.
  if (std::uint64_t{highest} < detail::dense_numbers_per_tile * tiles_.size()) {
    // When this branch is taken, a table indexed by tile number stores each position plus one, so
    // 0 marks a number with no tile. For tiles numbered 5, 0, 5 in list order, the table has 6
    // entries: entry 5 holds 1 and entry 0 holds 2. The second tile numbered 5 is skipped because
    // its entry is already set.
    dense_positions_.assign(std::size_t{highest} + 1, 0);
    for (std::size_t position = 0; position < tiles_.size(); ++position) {
      auto& entry = dense_positions_[tiles_[position].physical_tile];
      if (entry == 0) entry = static_cast<std::uint32_t>(position + 1);
    }
  } else {
    // Otherwise (number, position) pairs are sorted by number. The stable sort keeps list order
    // among equal numbers, so lower_bound finds the first such tile. With no tiles, highest is 0
    // and the bound is 0, so this branch runs with an empty vector and every lookup fails.
    sorted_positions_.reserve(tiles_.size());
    for (std::size_t position = 0; position < tiles_.size(); ++position) {
      sorted_positions_.emplace_back(tiles_[position].physical_tile,
                                     static_cast<std::uint32_t>(position));
    }
    std::ranges::stable_sort(sorted_positions_, {},
                             &std::pair<std::uint32_t, std::uint32_t>::first);
  }
}

Expected<PackageView> PackageView::open_source(std::span<const std::uint8_t> source,
                                               const ReadOptions& options,
                                               std::optional<detail::FramedMessage>& message) {
  return detail::logged_read([&]() -> Expected<PackageView> {
    auto opened = detail::open_package(source, options, true);
    if (!opened) return std::unexpected(std::move(opened).error());
    // The message's byte count is taken here, before the message is moved out into the caller's
    // optional.
    PackageView view(std::move(opened->records), std::move(opened->segments),
                     opened->message.message_bytes());
    message.emplace(std::move(opened->message));
    return view;
  });
}

// The framed message stays in a local and is dropped when this returns.
Expected<PackageView> PackageView::open(std::span<const std::uint8_t> source,
                                        const ReadOptions& options) {
  std::optional<detail::FramedMessage> message;
  return open_source(source, options, message);
}

Expected<PackageView> PackageView::open(std::span<const std::uint8_t> source,
                                        const VerifyOptions& verification) {
  // The trailer is checked before the package is opened. The flag is true exactly when chunk
  // checks will not be run later as bytes are copied.
  auto checked = detail::check_trailer(source, verification, !verification.chunks_as_copied);
  if (!checked) return std::unexpected(std::move(checked).error());
  // The package is opened with default read options.
  auto view = open(source);
  if (view && verification.chunks_as_copied) {
    // With chunks_as_copied, the chunk check is kept on the view. check_copied then runs it each
    // time a tile's bytes are copied out.
    view->chunk_check_ = std::make_shared<const detail::ChunkCheck>(source, checked->layout);
  }
  return view;
}

Expected<PackageView> PackageView::open_file(FileBuffer file, const ReadOptions& options,
                                             const VerifyOptions* verification) {
  auto owned = std::make_shared<const FileBuffer>(std::move(file));
  auto view = verification ? open(owned->bytes(), *verification) : open(owned->bytes(), options);
  // The buffer is kept on the view only when opening succeeds; otherwise it is released when this
  // returns.
  if (view) view->file_ = std::move(owned);
  return view;
}

Expected<PackageView> PackageView::open(FileBuffer file, const ReadOptions& options) {
  return open_file(std::move(file), options, nullptr);
}

Expected<PackageView> PackageView::open(FileBuffer file, const VerifyOptions& verification) {
  // On the verification path open_file ignores read options, so empty ones are passed.
  return open_file(std::move(file), {}, &verification);
}

Expected<PackageView> PackageView::open(const std::filesystem::path& path,
                                        const ReadOptions& options) {
  auto file = FileBuffer::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  return open(std::move(*file), options);
}

Expected<PackageView> PackageView::open(const std::filesystem::path& path,
                                        const VerifyOptions& verification) {
  // The trailer follows the message, so a stream is read to its end.
  auto file = FileBuffer::open(path, FileBuffer::Extent::whole);
  if (!file) return std::unexpected(std::move(file).error());
  return open(std::move(*file), verification);
}

Expected<std::optional<Trailer>> PackageView::trailer(std::span<const std::uint8_t> package) const {
  // Bytes shorter than the message are not the ones the view was opened from: read them afresh.
  if (package.size() < message_size_) return read_trailer(package);
  // Otherwise the trailer is looked for after the first message_size_ bytes.
  return detail::read_trailer_after(package, message_size_);
}

Expected<void> PackageView::check_copied(const TileView& tile) const {
  // Without a chunk check there is nothing to verify. Otherwise the first segment whose data fails
  // the check ends the loop with that error.
  if (!chunk_check_) return {};
  for (const SegmentView& segment : tile.segments) {
    if (auto checked = chunk_check_->check(segment.data); !checked) return checked;
  }
  return {};
}

Expected<std::size_t> PackageView::tile_index(std::uint32_t physical_tile) const {
  // An empty dense table is what selects the sorted lookup. The dense table is never empty once
  // chosen, since it holds highest + 1 entries.
  if (!dense_positions_.empty()) {
    if (physical_tile < dense_positions_.size() && dense_positions_[physical_tile] != 0) {
      // Subtracting 1 undoes the offset the constructor stored.
      return dense_positions_[physical_tile] - 1;
    }
  } else {
    const auto found = std::ranges::lower_bound(sorted_positions_, physical_tile, {},
                                                &std::pair<std::uint32_t, std::uint32_t>::first);
    if (found != sorted_positions_.end() && found->first == physical_tile) return found->second;
  }
  return std::unexpected(detail::unknown_tile(physical_tile));
}

Expected<std::vector<std::uint8_t>> PackageView::tile_image(std::uint32_t physical_tile) const {
  const auto index = tile_index(physical_tile);
  if (!index) return std::unexpected(index.error());
  // The check runs before the image is built, so a failed chunk yields no image and writes
  // nothing.
  if (auto checked = check_copied(tiles_[*index]); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return detail::build_tile_image(tiles_[*index]);
}

Expected<std::size_t> PackageView::tile_image_into(std::uint32_t physical_tile,
                                                   std::span<std::uint8_t> image) const {
  const auto index = tile_index(physical_tile);
  if (!index) return std::unexpected(index.error());
  if (auto checked = check_copied(tiles_[*index]); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return detail::build_tile_image_into(tiles_[*index], image);
}

Expected<std::uint32_t> PackageView::tile_load_base(std::uint32_t physical_tile) const {
  const auto index = tile_index(physical_tile);
  if (!index) return std::unexpected(index.error());
  // A load base needs no segment bytes, so no chunk check runs here.
  return detail::load_base(tiles_[*index]);
}

// The other queries never look at tiles, so the records without them answer alike.
Expected<OutputBinding> PackageView::output_binding(std::string_view name) const {
  return records_.output_binding(name);
}

Expected<std::span<const std::uint8_t>> PackageView::output_bytes(
    std::string_view name, std::span<const std::uint8_t> output_buffer) const {
  return records_.output_bytes(name, output_buffer);
}

Expected<std::span<const std::uint8_t>> PackageView::output_bytes(std::string_view name,
                                                                  OutputBufferPart part) const {
  return records_.output_bytes(name, part);
}

Expected<std::uint64_t> PackageView::output_buffer_size() const {
  return records_.output_buffer_size();
}

Expected<ProfileReport> PackageView::profile_report(std::span<const std::uint8_t> output,
                                                    std::uint64_t clock_hz) const {
  return records_.profile_report(output, clock_hz);
}

Expected<ProfileReport> PackageView::profile_report(OutputBufferPart part,
                                                    std::uint64_t clock_hz) const {
  return records_.profile_report(part, clock_hz);
}

Application PackageView::to_application() const {
  // records_ has no tiles, so they are rebuilt from the views in list order, with duplicate
  // numbers included. Each segment's bytes are copied into an owned vector, so the result does not
  // refer to the view's buffers.
  Application copy = records_;
  copy.tiles.reserve(tiles_.size());
  for (const TileView& tile : tiles_) {
    TileImage& record =
        copy.tiles.emplace_back(TileImage{.physical_tile = tile.physical_tile,
                                          .entry_point = tile.entry_point,
                                          .command_address = tile.command_address,
                                          .diagnostic_address = tile.diagnostic_address,
                                          .segments = {}});
    record.segments.reserve(tile.segments.size());
    for (const SegmentView& segment : tile.segments) {
      record.segments.push_back(Segment{.address = segment.address,
                                        .memory_size = segment.memory_size,
                                        .data = {segment.data.begin(), segment.data.end()},
                                        .flags = segment.flags});
    }
  }
  return copy;
}

}  // namespace quv_package
