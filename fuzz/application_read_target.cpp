// Fuzz target: package bytes from anywhere through `Application::read` and `PackageView::open`.
// Both must come to the same outcome. Whatever they accept must stay within the readers' memory
// bound, validate, survive a write and read unchanged, and rebuild every tile's memory image with
// each segment's data in place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_invariants.hpp"
#include "quv_package/quv_package.hpp"

namespace quv_package::fuzz {
namespace {

void require_tile_images(const Application& application) {
  for (const auto& tile : application.tiles) {
    const auto image = application.tile_image(tile.physical_tile);
    if (tile.segments.empty()) {
      require(!image, "a tile without segments has an image");
      continue;
    }
    if (!image) fail("a valid tile has no image", image.error().debug_string());
    const auto load_base = application.tile_load_base(tile.physical_tile);
    if (!load_base) fail("a tile with an image has no load base", load_base.error().debug_string());
    for (const auto& segment : tile.segments) {
      const std::size_t offset = segment.address - *load_base;
      require(offset + segment.memory_size <= image->size() &&
                  std::ranges::equal(segment.data,
                                     std::span(*image).subspan(offset, segment.data.size())),
              "a segment's data is not in place in its tile image");
    }
  }
}

// Each reader is charged only for what it keeps (a copying read for segment data, a view for its
// spans), so one of them may run out of budget where the other does not, before it meets the
// fault that refuses the other.
bool over_budget(const PackageError& error) {
  return error.message().find("needs more memory than readers allow") != std::string::npos;
}

// The view opens exactly what the reader reads, short of a refusal for memory, holds the same
// package, and keeps within the same memory bound with its spans into the source.
void require_view_agrees(std::span<const std::uint8_t> input,
                         const std::expected<Application, PackageError>& read) {
  const auto view = PackageView::open(input, fuzz_read_options);
  if ((!view && over_budget(view.error())) || (!read && over_budget(read.error()))) return;
  if (view.has_value() != read.has_value() ||
      (!read && view.error().debug_string() != read.error().debug_string())) {
    fail("the view and the reader disagree",
         outcome_string(read) + "\nversus\n" +
             (view ? std::string("an open view") : view.error().debug_string()));
  }
  if (!view) return;
  Application held = view->to_application();
  if (!(held == *read)) fail("the view holds another package than the reader");
  // The view keeps every record but the tiles, and its own tiles, segments and tile index.
  std::size_t segments = 0;
  for (const auto& tile : view->tiles()) segments += tile.segments.size();
  held.tiles = {};
  require_memory_within_bound(
      held, input.size(),
      segments * sizeof(SegmentView) +
          view->tiles().size() * (sizeof(TileView) + 4 * sizeof(std::uint32_t)));
}

}  // namespace
}  // namespace quv_package::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quv_package;
  const std::span<const std::uint8_t> input(data, size);
  const auto application = fuzz::read_at_any_alignment<Application>(input);
  fuzz::require_view_agrees(input, application);
  if (!application) return 0;
  fuzz::require_memory_within_bound(*application, size);
  if (auto valid = application->validate(); !valid) {
    fuzz::fail("an accepted package fails validation", valid.error().debug_string());
  }
  fuzz::require_round_trip(*application);
  fuzz::require_tile_images(*application);
  return 0;
}
