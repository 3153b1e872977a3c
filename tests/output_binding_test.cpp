// Output binding lookup: where each output's image begins in a runtime output buffer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_invalid.hpp"
#include "quv_package/quv_package.hpp"

namespace quv_package {
namespace {

using testing_support::expect_invalid;

// Used as a file offset or size so that any slice end computed from it overflows 64 bits.
constexpr std::uint64_t all_bits = 0xffffffffffffffff;

// Only the file range matters to the lookup; tile and tile address are fixed.
RegionSlice piece(std::uint64_t file_offset, std::uint64_t size) {
  return {.tile = 0, .tile_address = 0x4c000, .file_offset = file_offset, .size = size};
}

// Every binding made here has the same dtype and shape; only the name and the slices differ
// between cases.
Binding output(std::string name, std::vector<RegionSlice> slices) {
  return {.name = std::move(name), .dtype = "u8", .shape = {16}, .slices = std::move(slices)};
}

// The geometry's usual shape: three 4-byte pieces at 12, 0 and 12, so 16 bytes long.
std::vector<RegionSlice> values_slices() {
  // The ends are 16, 4 and 16, so the image is 16 bytes long, although the sizes add up to only
  // 12.
  return {piece(12, 4), piece(0, 4), piece(12, 4)};
}

TEST(OutputBinding, FindsEachOutputAtTheSumOfTheLengthsBeforeIt) {
  struct Case {
    std::string label;
    std::vector<Binding> outputs;
    std::string name;
    std::size_t index;  // of the binding expected
    std::uint64_t binding_base;
  };
  // Each case's base is the sum of the image lengths of the bindings before the match, with each
  // length the largest slice end: "next" starts at 16, not 12; empty bindings add 0; a single
  // slice at 100 of 4 bytes makes a 104-byte image. The search stops at the first matching name,
  // so the match's own slices and any later binding are never measured. Two images of 2^63 bytes
  // overflow only when both are added, so "second" still starts at 2^63.
  const std::vector<Case> cases = {
      {"the first output starts at 0",
       {output("values", values_slices()), output("next", values_slices())},
       "values",
       0,
       0},
      {"the largest slice end counts, not the sum of the sizes",
       {output("values", values_slices()), output("next", values_slices())},
       "next",
       1,
       16},
      {"bindings without slices occupy nothing",
       {output("a", {}), output("b", {}), output("c", values_slices())},
       "c",
       2,
       0},
      {"the gap before a slice belongs to the image",
       {output("gap", {piece(100, 4)}), output("after", {})},
       "after",
       1,
       104},
      {"the found binding's own faulty slice is never measured",
       {output("values", {piece(all_bits, 4)}), output("next", {})},
       "values",
       0,
       0},
      {"bindings after the match are not looked at",
       {output("values", values_slices()), output("next", {}),
        output("broken", {piece(all_bits, 1)})},
       "next",
       1,
       16},
      {"the first binding with the name wins",
       {output("twin", {piece(0, 8)}), output("twin", {})},
       "twin",
       0,
       0},
      {"each of two outputs whose lengths overflow together is still found",
       {output("first", {piece(0, 1ULL << 63)}), output("second", {piece(0, 1ULL << 63)})},
       "second",
       1,
       1ULL << 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Application application;
    // Only the outputs list is filled; the other parts of the package stay default.
    application.outputs = c.outputs;
    const auto found = application.output_binding(c.name);
    ASSERT_TRUE(found.has_value()) << found.error();
    // The answer gives the binding's position in `outputs` and its byte offset in the buffer.
    EXPECT_EQ(*found, (OutputBinding{.index = c.index, .binding_base = c.binding_base}));
  }
}

TEST(OutputBinding, RefusesWithTheFirstFaultOnTheWay) {
  struct Case {
    std::string label;
    std::vector<Binding> outputs;
    std::string name;
    std::string message;
  };
  // Bindings are measured on the way to the match, so a fault in an earlier binding ends the
  // search before the name is reached. The running sum overflows only at "third", because it must
  // add both 2^63-byte images. With an absent name every binding is measured, so the overflow of 1
  // + all_bits surfaces instead of the missing-name message.
  const std::vector<Case> cases = {
      {"no output has the name",
       {output("values", values_slices())},
       "absent",
       "application has no absent output binding"},
      {"an output before the one sought cannot be measured",
       {output("values", {piece(all_bits, 4), piece(0, 4)}), output("next", values_slices())},
       "next",
       "binding values file range overflows"},
      {"the running offset overflows",
       {output("first", {piece(0, 1ULL << 63)}), output("second", {piece(0, 1ULL << 63)}),
        output("third", {})},
       "third",
       "output binding size overflow"},
      {"a fault is reported even when the name is absent",
       {output("values", {piece(1, all_bits)})},
       "absent",
       "binding values file range overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Application application;
    application.outputs = c.outputs;
    expect_invalid(application.output_binding(c.name), c.message);
  }
}

// Names held by inputs or weights are not found; only the outputs list is searched.
TEST(OutputBinding, SearchesOnlyTheOutputs) {
  Application application;
  application.inputs = {output("image", {piece(0, 4)})};
  application.weights = {output("kernel", {piece(0, 4)})};
  application.outputs = {output("result", {piece(0, 4)})};
  expect_invalid(application.output_binding("image"), "application has no image output binding");
  expect_invalid(application.output_binding("kernel"), "application has no kernel output binding");
}

// The answer is a value: asking a package that dies at the end of the statement is safe, and
// the binding stays reachable by its index in any copy of the package.
TEST(OutputBinding, IsAValueThatOutlivesThePackageAsked) {
  Application written;
  // One tile with one segment, because writing refuses a package without tiles.
  written.tiles = {{.physical_tile = 0, .segments = {{.address = 0x4c000, .memory_size = 8}}}};
  written.outputs = {output("values", values_slices()), output("logits", {piece(0, 4)})};
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(written.write(bytes).has_value());

  // The package read here is a temporary that is destroyed at the end of the statement; `found`
  // holds only an index and an offset, so it remains usable.
  const auto found = Application::read(bytes)->output_binding("logits");
  ASSERT_TRUE(found.has_value()) << found.error();
  // "logits" comes after the 16-byte "values" image, so its base is 16.
  EXPECT_EQ(*found, (OutputBinding{.index = 1, .binding_base = 16}));
  // The index read from one copy of the package selects the same binding in the copy that was
  // written.
  EXPECT_EQ(written.outputs[found->index].name, "logits");
}

}  // namespace
}  // namespace quv_package
