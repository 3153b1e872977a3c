#include "package_file.hpp"

#include <utility>

#include "read_failure.hpp"

namespace quvpkg {

namespace {

std::expected<PackageFile, ToolError> view_of(std::string_view path,
                                              std::expected<InputFile, ToolError> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto view = quv_package::PackageView::open(bytes->bytes());
  if (!view) {
    return std::unexpected(refused_input(
        path, bytes->bytes(), quv_package::format_of<quv_package::Application>, view.error()));
  }
  // Moving the bytes keeps their address: a mapping stays where it is, read bytes keep theirs.
  return PackageFile{.bytes = std::move(*bytes), .view = std::move(*view)};
}

}  // namespace

std::expected<PackageFile, ToolError> load_view(std::string_view path, Extent extent) {
  return view_of(path, read_input(path, extent));
}

std::expected<PackageFile, ToolError> load_view(int descriptor, std::string_view path,
                                                Extent extent) {
  return view_of(path, read_input(descriptor, path, extent));
}

quv_package::Application records_for_json(const quv_package::PackageView& view) {
  quv_package::Application records{
      .compiler_version = view.compiler_version(),
      .tiles = {},
      .inputs = view.inputs(),
      .outputs = view.outputs(),
      .weights = view.weights(),
      .host_exchange = view.host_exchange(),
      .entry_points = view.entry_points(),
      .device_config_writes = view.device_config_writes(),
      .profile_tiles = view.profile_tiles(),
      .debug_symbols = view.debug_symbols(),
      .debug_regions = view.debug_regions(),
  };
  records.tiles.reserve(view.tiles().size());
  for (const quv_package::TileView& tile : view.tiles()) {
    auto& record = records.tiles.emplace_back(quv_package::TileImage{
        .physical_tile = tile.physical_tile,
        .entry_point = tile.entry_point,
        .command_address = tile.command_address,
        .diagnostic_address = tile.diagnostic_address,
        .segments = {},
    });
    for (const quv_package::SegmentView& segment : tile.segments) {
      record.segments.push_back({.address = segment.address,
                                 .memory_size = segment.memory_size,
                                 .data = {},
                                 .flags = segment.flags});
    }
  }
  return records;
}

SegmentData segment_data_of(const quv_package::PackageView& view) {
  return [&view](std::size_t tile, std::size_t segment) {
    return view.tiles()[tile].segments[segment].data;
  };
}

}  // namespace quvpkg
