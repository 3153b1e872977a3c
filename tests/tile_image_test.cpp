// Tile image reconstruction: one tile's memory image rebuilt from its segments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "expect_invalid.hpp"
#include "log_capture.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

using testing_support::CapturedField;
using testing_support::expect_invalid;
using testing_support::LogCapture;
using testing_support::sample;

// Builds an application with a single tile and the given segments, and never validates it, so
// broken segments reach tile_image unchanged.
Application tile_with(std::uint32_t physical_tile, std::vector<Segment> segments) {
  Application application;
  application.tiles.push_back(TileImage{.physical_tile = physical_tile,
                                        .entry_point = 0x4c000,
                                        .command_address = 0,
                                        .diagnostic_address = 0,
                                        .segments = std::move(segments)});
  return application;
}

// `length` zero bytes with `bytes` written at each `offset`.
std::vector<std::uint8_t> image_of(
    std::size_t length, std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> placed) {
  // Every offset plus its byte count must stay within `length`; `placed` is not checked against
  // it.
  std::vector<std::uint8_t> image(length);
  for (const auto& [offset, bytes] : placed) {
    std::ranges::copy(bytes, image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return image;
}

// In the expected images, the image runs from the lowest segment address to the highest address +
// memory_size, whatever the listing order. For example, segments at 0x4c100 (size 4) and 0x4c000
// (size 2) give base 0x4c000, end 0x4c104 and 0x104 bytes, with 7 at 0 and 9, 9 at 0x100.
TEST(TileImage, PlacesSegmentDataFromTheLowestAddressWithZerosElsewhere) {
  struct Case {
    std::string label;
    Application application;
    std::uint32_t tile;
    std::string load_base;
    std::vector<std::uint8_t> image;
  };
  const std::vector<Case> cases = {
      {"data shorter than memory_size is followed by zeros",
       sample(),
       0,
       "0x4c000",
       {1, 2, 3, 4, 0, 0, 0, 0}},
      {"the highest segment sets the length though it is listed first",
       tile_with(2, {{.address = 0x4c100, .memory_size = 4, .data = {9, 9}, .flags = 0},
                     {.address = 0x4c000, .memory_size = 2, .data = {7}, .flags = 5}}),
       2, "0x4c000", image_of(0x104, {{0, {7}}, {0x100, {9, 9}}})},
      {"an empty segment still sets the load base",
       tile_with(1, {{.address = 0x4c000, .memory_size = 0, .data = {}, .flags = 0},
                     {.address = 0x4d000, .memory_size = 16, .data = {5, 6}, .flags = 0}}),
       1, "0x4c000", image_of(0x1010, {{0x1000, {5, 6}}})},
      {"the image starts at the lowest segment, not at tile memory",
       tile_with(1, {{.address = 0x4d000, .memory_size = 3, .data = {1, 2, 3}, .flags = 0}}),
       1,
       "0x4d000",
       {1, 2, 3}},
      {"memory_size beyond the data reaches highest",
       tile_with(4, {{.address = 0x4c000, .memory_size = 0x20, .data = {1}, .flags = 0},
                     {.address = 0x4c010, .memory_size = 4, .data = {2, 2, 2, 2}, .flags = 0}}),
       4, "0x4c000", image_of(0x20, {{0, {1}}, {0x10, {2, 2, 2, 2}}})},
      {"overlapping data: the later segment wins",
       tile_with(0, {{.address = 0x4c000, .memory_size = 4, .data = {1, 1, 1, 1}, .flags = 0},
                     {.address = 0x4c002, .memory_size = 4, .data = {2, 2}, .flags = 0}}),
       0,
       "0x4c000",
       {1, 1, 2, 2, 0, 0}},
      {"a tile whose only segment is empty has an empty image",
       tile_with(3, {{.address = 0x4c800, .memory_size = 0, .data = {}, .flags = 0}}),
       3,
       "0x4c800",
       {}},
  };
  // Each case goes through both entry points under a capture that accepts Trace, so both calls
  // must log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture capture(LogLevel::Trace);
    const auto image = c.application.tile_image(c.tile);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(*image, c.image);
    // Into the caller's memory: the image at its start, the rest as it was, even under old bytes.
    std::vector<std::uint8_t> staging(c.image.size() + 3, 0xEE);
    const auto written = c.application.tile_image_into(c.tile, staging);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, c.image.size());
    std::vector<std::uint8_t> expected = c.image;
    expected.insert(expected.end(), 3, 0xEE);
    EXPECT_EQ(staging, expected);

    // Two events, one per call, each with the same fields.
    ASSERT_EQ(capture.events().size(), 2U);
    for (const auto& event : capture.events()) {
      EXPECT_EQ(event.level, LogLevel::Trace);
      EXPECT_EQ(event.target, "quv_package");
      EXPECT_EQ(event.message, "reconstructing tile image");
      EXPECT_EQ(event.fields, (std::vector<CapturedField>{
                                  {"physical_tile", std::uint64_t{c.tile}},
                                  {"load_base", c.load_base},
                                  {"image_bytes", std::uint64_t{c.image.size()}},
                              }));
    }
  }
}

// Both entry points must give the same message and log nothing. In the overflow case 0xfffffff0 +
// 0x20 = 0x1_0000_0010, which exceeds 32 bits. The printed end is address + memory_size, as in
// 0x4c000 + 2 = 0x4c002.
TEST(TileImage, RefusesMissingTilesAndBrokenSegmentsWithoutAnEvent) {
  struct Case {
    std::string label;
    Application application;
    std::uint32_t tile;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no such tile", sample(), 7, "unknown tile 7"},
      {"a tile without segments", tile_with(5, {}), 5, "tile has no loadable segments"},
      // Packages that were never validated: nothing may be written outside the image.
      {"a segment end beyond 32 bits",
       tile_with(5, {{.address = 0x4c000, .memory_size = 4, .data = {}, .flags = 0},
                     {.address = 0xfffffff0, .memory_size = 0x20, .data = {}, .flags = 0}}),
       5, "segment address overflow"},
      {"data longer than memory_size",
       tile_with(5, {{.address = 0x4c000, .memory_size = 2, .data = {1, 2, 3}, .flags = 0}}), 5,
       "invalid segment on tile 5: address=0x4c000 end=0x4c002 memory_size=2 data_size=3"},
      {"a segment outside tile memory",
       tile_with(5, {{.address = 0x1000, .memory_size = 8, .data = {}, .flags = 0}}), 5,
       "invalid segment on tile 5: address=0x1000 end=0x1008 memory_size=8 data_size=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture capture(LogLevel::Trace);
    expect_invalid(c.application.tile_image(c.tile), c.message);
    // A tile_memory_size buffer makes the tile and its segments, not the buffer, the reason for
    // each refusal.
    std::vector<std::uint8_t> staging(tile_memory_size);
    expect_invalid(c.application.tile_image_into(c.tile, staging), c.message);
    EXPECT_TRUE(capture.events().empty());
  }
}

// A buffer one byte short is refused before anything is written to it.
TEST(TileImage, RefusesABufferTooSmallForTheImage) {
  // These are the same segments as the listing-order case: the image needs 0x104 = 260 bytes, and
  // 0x103 = 259 is one byte short.
  const Application application =
      tile_with(2, {{.address = 0x4c100, .memory_size = 4, .data = {9, 9}, .flags = 0},
                    {.address = 0x4c000, .memory_size = 2, .data = {7}, .flags = 5}});
  std::vector<std::uint8_t> staging(0x103, 0xEE);
  LogCapture capture(LogLevel::Trace);
  expect_invalid(application.tile_image_into(2, staging),
                 "tile 2 image needs 260 bytes; the buffer holds 259");
  // The buffer still holds only 0xEE, so the size check comes before any write.
  EXPECT_EQ(staging, std::vector<std::uint8_t>(0x103, 0xEE));
  EXPECT_TRUE(capture.events().empty());
}

// The library asks the receiver before it builds any field, and a refused level gets no event.
TEST(TileImage, EmitsNothingWhenTraceIsDisabled) {
  // The capture accepts up to Debug; asked() records one query, at Trace, for the single
  // tile_image call.
  LogCapture capture(LogLevel::Debug);
  const auto image = sample().tile_image(0);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(capture.asked(), std::vector<LogLevel>{LogLevel::Trace});
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace quv_package
