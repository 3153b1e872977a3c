// The loader's questions: where a tile's image starts, how large the runtime output buffer is, and
// which of its bytes belong to one output.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_invalid.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

using testing_support::expect_invalid;
using testing_support::sample;

// The largest 64-bit value: used as a slice's file offset, adding even one byte of size to it
// overflows the slice's end.
constexpr std::uint64_t all_bits = std::numeric_limits<std::uint64_t>::max();

// Only the address and the memory size take part in the load base, so the data stays empty and the
// flags zero.
Segment segment(std::uint32_t address, std::uint32_t memory_size) {
  return {.address = address, .memory_size = memory_size, .data = {}, .flags = 0};
}

// Puts every segment on one tile with physical number 3, so the cases below ask
// `tile_load_base(3)`.
Application with_tile(std::vector<Segment> segments) {
  Application application;
  application.tiles.push_back({.physical_tile = 3,
                               .entry_point = 0,
                               .command_address = 0,
                               .diagnostic_address = 0,
                               .segments = std::move(segments)});
  return application;
}

TEST(LoaderQueries, TheLoadBaseIsTheLowestSegmentAddress) {
  struct Case {
    std::string label;
    Application application;
    std::uint32_t tile;
    std::uint32_t load_base;
  };
  // The load base is the minimum over the tile's segment addresses: order does not matter (0x4c000
  // beats 0x4c100 listed first), a segment of memory size 0 still counts, and a lone segment at
  // 0x4d000 gives 0x4d000 rather than 0x4c000.
  const std::vector<Case> cases = {
      {"the sample's tile 0", sample(), 0, 0x4c000},
      {"the lowest segment is not the first", with_tile({segment(0x4c100, 4), segment(0x4c000, 2)}),
       3, 0x4c000},
      {"an empty segment counts", with_tile({segment(0x4d000, 16), segment(0x4c000, 0)}), 3,
       0x4c000},
      {"a package above the window's base", with_tile({segment(0x4d000, 16)}), 3, 0x4d000},
  };
  for (const auto& [label, application, tile, load_base] : cases) {
    SCOPED_TRACE(label);
    const auto found = application.tile_load_base(tile);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, load_base);
  }
  // A tile number absent from the package and a tile with no segments at all are both refused
  // rather than given a base.
  expect_invalid(sample().tile_load_base(7), "unknown tile 7");
  expect_invalid(with_tile({}).tile_load_base(3), "tile has no loadable segments");
}

// Only the file range varies; tile and tile address are fixed because the buffer questions read
// only `file_offset` and `size`.
RegionSlice piece(std::uint64_t file_offset, std::uint64_t size) {
  return {.tile = 0, .tile_address = 0x4c000, .file_offset = file_offset, .size = size};
}

Application with_outputs(std::vector<std::pair<std::string, std::vector<RegionSlice>>> outputs) {
  Application application;
  for (auto& [name, slices] : outputs) {
    application.outputs.push_back(
        {.name = name, .dtype = "u8", .shape = {}, .slices = std::move(slices)});
  }
  return application;
}

// "values" (slices at 12, 0 and 12, 16 bytes), "none" (no slices) and "next" (one slice at 4, 8
// bytes): a buffer of 24 bytes.
Application three_outputs() {
  // Each output's image is as long as its largest slice end: "values" ends at max(12 + 4, 0 + 4,
  // 12 + 4) = 16, "none" at 0 and "next" at 4 + 4 = 8, so the images sit back to back over 16 + 0
  // + 8 = 24 bytes.
  return with_outputs({{"values", {piece(12, 4), piece(0, 4), piece(12, 4)}},
                       {"none", {}},
                       {"next", {piece(4, 4)}}});
}

TEST(LoaderQueries, TheOutputBufferHoldsEveryOutputsImage) {
  const auto size = three_outputs().output_buffer_size();
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(*size, 24U);
  // A package with no outputs needs an empty buffer, not an error.
  const auto none = Application{}.output_buffer_size();
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, 0U);
  // One slice whose end overflows is reported against its binding by name.
  expect_invalid(with_outputs({{"values", {piece(all_bits, 1)}}}).output_buffer_size(),
                 "binding values file range overflows");
  // Each binding alone fits ("a" ends at exactly all_bits, "b" at 1), but their lengths added
  // together overflow, which is reported as a total-size fault.
  expect_invalid(
      with_outputs({{"a", {piece(all_bits - 1, 1)}}, {"b", {piece(0, 1)}}}).output_buffer_size(),
      "output binding size overflow");
}

TEST(LoaderQueries, AnOutputsBytesAreItsImageInTheBufferWithoutACopy) {
  std::vector<std::uint8_t> buffer(24);
  for (std::size_t at = 0; at < buffer.size(); ++at) buffer[at] = static_cast<std::uint8_t>(at);
  struct Case {
    std::string name;
    std::size_t start;
    std::size_t size;
  };
  // Start and size follow the layout traced above: "none" is an empty view at 16, the same place
  // "next" begins.
  const std::vector<Case> cases = {{"values", 0, 16}, {"none", 16, 0}, {"next", 16, 8}};
  const Application application = three_outputs();
  for (const auto& [name, start, size] : cases) {
    SCOPED_TRACE(name);
    const auto bytes = application.output_bytes(name, buffer);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // Comparing pointers, not contents, shows the result is a view into the caller's buffer.
    EXPECT_EQ(bytes->data(), buffer.data() + start);
    EXPECT_EQ(bytes->size(), size);
  }
  // One byte short of the 24 that "next" ends at, so only that output's request fails.
  const std::span<const std::uint8_t> short_buffer = std::span(buffer).first(23);
  expect_invalid(
      application.output_bytes("next", short_buffer),
      "output next needs bytes 16..24 of the runtime output buffer, which holds 23 bytes");
  expect_invalid(application.output_bytes("absent", buffer),
                 "application has no absent output binding");
  // A binding that cannot be measured is refused even though the buffer itself is large enough.
  expect_invalid(with_outputs({{"values", {piece(all_bits, 1)}}}).output_bytes("values", buffer),
                 "binding values file range overflows");
}

}  // namespace
}  // namespace quv_package
