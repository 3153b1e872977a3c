// Opening a package in place, and the copying read built on it.
#include "quv_package/package_view.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "capnp_error.hpp"
#include "log_emit.hpp"
#include "message_reader.hpp"
#include "package_conversion.hpp"
#include "package_validation.hpp"
#include "tile_memory_image.hpp"

namespace quv_package {
namespace {

template <class T>
using Expected = std::expected<T, PackageError>;

using Span = std::span<const std::uint8_t>;

// Copies every segment's bytes from `segment_data` (tile order, then segment order) into the
// records, each buffer allocated once at its final length.
void copy_segment_data(Application& application, const std::vector<Span>& segment_data) {
  // Walks segment_data in step with the records. It assumes exactly one span per segment, in
  // tile-then-segment order, as convert_segment appended them.
  auto data = segment_data.begin();
  for (auto& tile : application.tiles) {
    for (auto& segment : tile.segments) {
      segment.data.assign(data->begin(), data->end());
      ++data;
    }
  }
}

}  // namespace

// Both events are emitted inside the guard. The second is emitted only on success, and its fields
// are built only when a receiver wants Info.
Expected<PackageView> PackageView::open(std::span<const std::uint8_t> source) {
  // Opening is reading the package, and is logged as such.
  return detail::guard_capnp([&]() -> Expected<PackageView> {
    detail::emit_event(LogLevel::Info, "reading application package");
    auto view = open_unguarded(source);
    if (!view) return view;
    detail::emit_event(LogLevel::Info, "application package read", [&] {
      return std::array{LogField{"tiles", std::uint64_t{view->metadata().tiles.size()}},
                        LogField{"compiler", view->metadata().compiler_version}};
    });
    return view;
  });
}

// Parses the framing, converts the root into records that keep spans into the source instead of
// copies, and then validates. Nothing here is guarded, so callers wrap it. The budget is sized
// from the message's byte length.
Expected<PackageView> PackageView::open_unguarded(std::span<const std::uint8_t> source) {
  auto message = detail::FramedMessage::parse(source);
  if (!message) return std::unexpected(message.error());
  detail::PackageConversion conversion{
      detail::RecordBudget(message->message_bytes()), &*message, {}};
  auto metadata =
      detail::convert_application(message->root<application_capnp::Application>(), conversion);
  if (!metadata) return std::unexpected(std::move(metadata).error());

  // first_segment[t] counts the segments of all tiles before t. For example, tiles with 2, 3 and 1
  // segments give 0, 2 and 5, so segment 1 of tile 1 is segment_data[3].
  std::vector<std::size_t> first_segment;
  first_segment.reserve(metadata->tiles.size());
  std::size_t segments = 0;
  for (const auto& tile : metadata->tiles) {
    first_segment.push_back(segments);
    segments += tile.segments.size();
  }
  const auto& segment_data = conversion.segment_data;
  // In a view the records' own data is empty, so validation sees each segment's length only
  // through this callback.
  auto valid = detail::validate_package(*metadata, [&](std::size_t tile, std::size_t segment) {
    return segment_data[first_segment[tile] + segment].size();
  });
  if (!valid) return std::unexpected(std::move(valid).error());
  // The view keeps spans into source, so source must outlive it.
  return PackageView(std::move(*metadata), std::move(conversion.segment_data),
                     std::move(first_segment), message->message_bytes());
}

std::span<const std::uint8_t> PackageView::segment_data(std::size_t tile_index,
                                                        std::size_t segment_index) const {
  // Checking both indices against the records also keeps the flat index inside segment_data_.
  if (tile_index >= metadata_.tiles.size() ||
      segment_index >= metadata_.tiles[tile_index].segments.size()) {
    throw std::out_of_range("PackageView::segment_data: no such segment");
  }
  return segment_data_[first_segment_[tile_index] + segment_index];
}

Expected<std::vector<std::uint8_t>> PackageView::tile_image(std::uint32_t physical_tile) const {
  // find_tile maps a physical tile number to its position in tiles. The segments' bytes are then
  // supplied by position from the view's spans.
  const auto index = detail::find_tile(metadata_.tiles, physical_tile);
  if (!index) return std::unexpected(index.error());
  const std::size_t first = first_segment_[*index];
  return detail::build_tile_image(
      metadata_.tiles[*index], [&](std::size_t segment) { return segment_data_[first + segment]; });
}

Expected<std::uint32_t> PackageView::tile_load_base(std::uint32_t physical_tile) const {
  return metadata_.tile_load_base(physical_tile);
}

Expected<std::span<const std::uint8_t>> PackageView::output_bytes(
    std::string_view name, std::span<const std::uint8_t> output_buffer) const {
  return metadata_.output_bytes(name, output_buffer);
}

Expected<std::uint64_t> PackageView::output_buffer_size() const {
  return metadata_.output_buffer_size();
}

Expected<ProfileReport> PackageView::profile_report(std::span<const std::uint8_t> output,
                                                    std::uint64_t clock_hz) const {
  return metadata_.profile_report(output, clock_hz);
}

// This overload copies the records and leaves the view usable. The rvalue overload moves them out,
// leaving metadata_ moved-from while segment_data_ still supplies the bytes.
Application PackageView::application() const& {
  Application copy = metadata_;
  copy_segment_data(copy, segment_data_);
  return copy;
}

Application PackageView::application() && {
  Application moved = std::move(metadata_);
  copy_segment_data(moved, segment_data_);
  return moved;
}

// Reads through a temporary view and moves its records out, so each segment's bytes are copied
// exactly once, from source into its record.
std::expected<Application, PackageError> Application::read(std::span<const std::uint8_t> source) {
  return detail::guard_capnp([&]() -> Expected<Application> {
    detail::emit_event(LogLevel::Info, "reading application package");
    auto view = PackageView::open_unguarded(source);
    if (!view) return std::unexpected(std::move(view).error());
    Application application = std::move(*view).application();
    detail::emit_event(LogLevel::Info, "application package read", [&] {
      return std::array{LogField{"tiles", std::uint64_t{application.tiles.size()}},
                        LogField{"compiler", application.compiler_version}};
    });
    return application;
  });
}

}  // namespace quv_package
