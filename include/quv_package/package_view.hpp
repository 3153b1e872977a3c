// PackageView: a validated package read in place, for loaders that want one tile's image or one
// output without copying every segment. It accepts and refuses what `Application::read` does (but
// for the memory each keeps) and answers only whole truths; it can be moved (spans stay valid), not
// copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/file_buffer.hpp"
#include "quv_package/package_trailer.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"

namespace quv_package {
namespace detail {
class ChunkCheck;
class FramedMessage;
}  // namespace detail

struct MeasuredView;

// A segment with its data wherever that lives (a view's source, or a record's own bytes): the
// fields of `Segment`, its data as a span.
struct SegmentView {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::span<const std::uint8_t> data{};
  std::uint32_t flags = 0;
};

// A tile in that shape: the fields of `TileImage`, its segments as `SegmentView`s. Whoever reads
// segment data (a view, the JSON and text writers) reads tiles in this one shape.
struct TileView {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::span<const SegmentView> segments{};
};

// Their field lists, named and ordered as `Segment`'s and `TileImage`'s, so that what walks fields
// (JSON, diffs) gives a tile the same form in either shape.
template <>
struct Describe<SegmentView> {
  static constexpr std::string_view name = "SegmentView";
  static constexpr std::tuple fields{
      Field<SegmentView, std::uint32_t>{"address", &SegmentView::address},
      Field<SegmentView, std::uint32_t>{"memory_size", &SegmentView::memory_size},
      Field<SegmentView, std::span<const std::uint8_t>>{"data", &SegmentView::data},
      Field<SegmentView, std::uint32_t>{"flags", &SegmentView::flags},
  };
};

template <>
struct Describe<TileView> {
  static constexpr std::string_view name = "TileView";
  static constexpr std::tuple fields{
      Field<TileView, std::uint32_t>{"physical_tile", &TileView::physical_tile},
      Field<TileView, std::uint32_t>{"entry_point", &TileView::entry_point},
      Field<TileView, std::uint32_t>{"command_address", &TileView::command_address},
      Field<TileView, std::uint32_t>{"diagnostic_address", &TileView::diagnostic_address},
      Field<TileView, std::span<const SegmentView>>{"segments", &TileView::segments},
  };
};

static_assert(detail::lists_every_member<SegmentView>());
static_assert(detail::lists_every_member<TileView>());

// Records' tiles as `TileView`s, each segment's data a span of its `Segment::data`: valid while the
// records live unchanged. Moving keeps the spans valid; copying would not, so it cannot be copied.
class TileViews {
 public:
  explicit TileViews(std::span<const TileImage> tiles);
  TileViews(TileViews&&) noexcept = default;
  TileViews& operator=(TileViews&&) noexcept = default;
  TileViews(const TileViews&) = delete;
  TileViews& operator=(const TileViews&) = delete;
  ~TileViews() = default;

  [[nodiscard]] std::span<const TileView> tiles() const noexcept { return tiles_; }

 private:
  std::vector<SegmentView> segments_;  // every tile's segments, in tile order
  std::vector<TileView> tiles_;
};

class PackageView {
 public:
  // Opens the framed package message at the start of `source` (bytes after it are ignored),
  // checking all that `Application::read` checks but copying no segment data.
  // - Borrows `source`: it must stay alive and unchanged while the view or any span it gave out is
  //   used. A source that is not 8-byte aligned is copied once while opening; spans still point
  //   into `source`.
  // - Cost: time and memory grow with the package's metadata, not its segment data, which is not
  //   touched until a query asks; records and spans stay within `record_bytes_bound` (format.hpp)
  //   under `options`.
  // - Fails with the same kind and message as `Application::read` on the same bytes, in the same
  //   order: Capnp (framing, pointers, more records than the budget allows), Utf8, SchemaEnum,
  //   Invalid ("incompatible package header", or the validator's message). Each is charged only
  //   for what it keeps (a view its spans and tile index, a copying read the segment data), so at
  //   the edge of the budget one may refuse what the other takes.
  // Logs "reading application package", and "application package read" with `tiles` and
  // `compiler` when it succeeds.
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      std::span<const std::uint8_t> source, const ReadOptions& options = {});
  // The same on a file's bytes; the view keeps the file.
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      FileBuffer file, const ReadOptions& options = {});
  // The same on the file `path`, opened by `FileBuffer::open` (kind Io when it cannot be read).
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      const std::filesystem::path& path, const ReadOptions& options = {});
  // The three above once the package's trailer passed `verify(bytes, verification)`
  // (package_trailer.hpp), failing with its error otherwise, before any record is read. With
  // `verification.chunks_as_copied`, the chunks' digests are left for later: `tile_image` and
  // `tile_image_into` then check the chunks they copy, each once, and fail with "chunk {i} of {n}
  // does not match its digest"; the spans of `tiles()` and `to_application()` stay unchecked. The
  // path's file is read to its end when it is a stream (a `FileBuffer` given must hold the
  // trailer).
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      std::span<const std::uint8_t> source, const VerifyOptions& verification);
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      FileBuffer file, const VerifyOptions& verification);
  [[nodiscard]] static std::expected<PackageView, PackageError> open(
      const std::filesystem::path& path, const VerifyOptions& verification);

  PackageView(PackageView&&) noexcept = default;
  PackageView& operator=(PackageView&&) noexcept = default;
  PackageView(const PackageView&) = delete;
  PackageView& operator=(const PackageView&) = delete;
  ~PackageView() = default;

  // The package's fields, as `Application` names them.
  [[nodiscard]] const std::string& compiler_version() const noexcept {
    return records_.compiler_version;
  }
  [[nodiscard]] std::span<const TileView> tiles() const noexcept { return tiles_; }
  [[nodiscard]] const std::vector<Binding>& inputs() const noexcept { return records_.inputs; }
  [[nodiscard]] const std::vector<Binding>& outputs() const noexcept { return records_.outputs; }
  [[nodiscard]] const std::vector<Binding>& weights() const noexcept { return records_.weights; }
  [[nodiscard]] const HostExchange& host_exchange() const noexcept {
    return records_.host_exchange;
  }
  [[nodiscard]] const std::vector<EntryPoint>& entry_points() const noexcept {
    return records_.entry_points;
  }
  [[nodiscard]] const std::vector<DeviceConfigWrite>& device_config_writes() const noexcept {
    return records_.device_config_writes;
  }
  [[nodiscard]] const std::vector<TileProfilePlan>& profile_tiles() const noexcept {
    return records_.profile_tiles;
  }
  [[nodiscard]] const std::vector<DebugSymbol>& debug_symbols() const noexcept {
    return records_.debug_symbols;
  }
  [[nodiscard]] const std::vector<DebugRegion>& debug_regions() const noexcept {
    return records_.debug_regions;
  }

  // Every field above as records, for callers that walk a package's fields by their list
  // (`fields.hpp`): its `tiles` is empty, the tiles being `tiles()`.
  [[nodiscard]] const Application& records_but_tiles() const noexcept { return records_; }

  // Bytes of the framed message: segment table, padding and segments.
  [[nodiscard]] std::size_t message_size() const noexcept { return message_size_; }

  // The trailer after the message in `package`, the bytes the view was opened from (with what
  // follows the message), as `read_trailer(package)` reads it, without reading the framing again.
  [[nodiscard]] std::expected<std::optional<Trailer>, PackageError> trailer(
      std::span<const std::uint8_t> package) const;

  // The position in `tiles()` of the tile numbered `physical_tile` (the first in list order).
  // Constant time for tile numbers below four times the tile count, as devices number them;
  // logarithmic in the tile count for sparser numbers. Fails with "unknown tile {n}".
  [[nodiscard]] std::expected<std::size_t, PackageError> tile_index(
      std::uint32_t physical_tile) const;

  // The queries of `Application`, with the same results and messages; each finds its tile through
  // `tile_index` and copies segment data straight from the source. `tile_image_into` allocates
  // nothing.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PackageError> tile_image(
      std::uint32_t physical_tile) const;
  [[nodiscard]] std::expected<std::size_t, PackageError> tile_image_into(
      std::uint32_t physical_tile, std::span<std::uint8_t> image) const;
  [[nodiscard]] std::expected<std::uint32_t, PackageError> tile_load_base(
      std::uint32_t physical_tile) const;
  [[nodiscard]] std::expected<OutputBinding, PackageError> output_binding(
      std::string_view name) const;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> output_bytes(
      std::string_view name, std::span<const std::uint8_t> output_buffer) const;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, PackageError> output_bytes(
      std::string_view name, OutputBufferPart part) const;
  [[nodiscard]] std::expected<std::uint64_t, PackageError> output_buffer_size() const;
  [[nodiscard]] std::expected<ProfileReport, PackageError> profile_report(
      std::span<const std::uint8_t> output, std::uint64_t clock_hz) const;
  [[nodiscard]] std::expected<ProfileReport, PackageError> profile_report(
      OutputBufferPart part, std::uint64_t clock_hz) const;

  // A full owning copy of the package, segment data included: equal to what `Application::read`
  // returns for the same bytes.
  [[nodiscard]] Application to_application() const;

 private:
  friend std::expected<MeasuredView, PackageError> open_measured(
      std::span<const std::uint8_t> package, const ReadOptions& options);

  // The view of validated `records` whose segments, in tile and then segment order, are
  // `segments`; `records.tiles` is emptied into `tiles()`.
  PackageView(Application records, std::vector<SegmentView> segments, std::size_t message_size);
  // `open` of `source` under `options`, leaving the parse of its framing in `message`.
  [[nodiscard]] static std::expected<PackageView, PackageError> open_source(
      std::span<const std::uint8_t> source, const ReadOptions& options,
      std::optional<detail::FramedMessage>& message);
  // `open` of a file under `options`, or verified first when `verification` is given.
  [[nodiscard]] static std::expected<PackageView, PackageError> open_file(
      FileBuffer file, const ReadOptions& options, const VerifyOptions* verification);
  // The chunks of `tile` that a copy reads, checked when the view checks them as copied.
  [[nodiscard]] std::expected<void, PackageError> check_copied(const TileView& tile) const;

  std::shared_ptr<const FileBuffer> file_;  // the source, when the view owns it
  Application records_;                     // every field but `tiles`, which stays empty
  std::vector<SegmentView> segments_;       // every tile's segments, in tile order
  std::vector<TileView> tiles_;
  // Tile positions by number: `dense_positions_[n]` is position + 1 of tile n (0: none) where
  // numbers are dense; otherwise `sorted_positions_` holds (number, position) sorted by number.
  std::vector<std::uint32_t> dense_positions_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_positions_;
  std::size_t message_size_ = 0;
  std::shared_ptr<const detail::ChunkCheck> chunk_check_;  // null unless chunks_as_copied
};

}  // namespace quv_package
