// Fuzz target: package bytes from anywhere through `Application::read`. Whatever the reader
// accepts must validate, survive a write and read unchanged, and rebuild every tile's memory image
// with each segment's data in place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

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
    const std::uint32_t load_base = std::ranges::min(tile.segments, {}, &Segment::address).address;
    for (const auto& segment : tile.segments) {
      const std::size_t offset = segment.address - load_base;
      require(offset + segment.memory_size <= image->size() &&
                  std::ranges::equal(segment.data,
                                     std::span(*image).subspan(offset, segment.data.size())),
              "a segment's data is not in place in its tile image");
    }
  }
}

}  // namespace
}  // namespace quv_package::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quv_package;
  const auto application = fuzz::read_at_any_alignment<Application>({data, size});
  if (!application) return 0;
  if (auto valid = application->validate(); !valid) {
    fuzz::fail("an accepted package fails validation", valid.error().debug_string());
  }
  fuzz::require_round_trip(*application);
  fuzz::require_tile_images(*application);
  return 0;
}
