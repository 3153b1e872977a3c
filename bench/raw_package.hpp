// Benchmark workloads as plain columnar arrays, independent of the library's records.
//
// The generator produces these arrays; the floor baselines build Cap'n Proto messages straight
// from them and read messages back into them, so the floors never touch the library's records.
// Nested lists are ranges (first, count) into one flat array per element type, and texts are
// indices into one pool of strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quv_package::bench {

struct Range {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The elements of `elements` that `range` covers.
template <class Element>
[[nodiscard]] std::span<const Element> in_range(const std::vector<Element>& elements, Range range) {
  return std::span(elements).subspan(range.first, range.count);
}

struct RawSegment {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::uint32_t flags = 0;
};

struct RawTile {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  Range segments{};
};

struct RawRegionSlice {
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
};

struct RawBinding {
  std::uint32_t name = 0;
  std::uint32_t dtype = 0;
  Range shape{};
  Range slices{};
};

struct RawHostPage {
  std::uint32_t index = 0;
  std::uint64_t size = 0;
};

struct RawHostSlice {
  std::uint32_t page = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
};

struct RawHostCall {
  std::uint32_t name = 0;
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::uint32_t invocations = 0;
  Range inputs{};   // into host_slices
  Range outputs{};  // into host_slices
  Range input_batch_ends{};
  Range output_batch_ends{};
};

struct RawEntryPoint {
  std::uint32_t name = 0;
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;
};

struct RawConfigWrite {
  std::uint32_t offset = 0;
  std::uint32_t value = 0;
};

struct RawMetadata {
  std::uint32_t name = 0;
  std::uint32_t value = 0;
};

struct RawActivity {
  std::uint16_t fanout = 0;
  bool paired = false;
  std::uint16_t kind = 0;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

struct RawStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t operation = 0;
  std::uint16_t kind = 0;
  std::uint32_t kernel = 0;
  Range metadata{};
  Range activities{};
  std::uint32_t exchange_event_cycles = 0;
};

// Profile steps with their metadata and activities; texts index the owner's pool.
struct RawSteps {
  std::vector<RawStep> steps;
  std::vector<RawMetadata> metadata;
  std::vector<RawActivity> activities;
};

struct RawPlan {
  std::uint32_t physical_tile = 0;
  Range steps{};
};

struct RawDebugSymbol {
  std::uint32_t name = 0;
  std::uint32_t address = 0;
};

struct RawDebugRegion {
  std::uint32_t physical_tile = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t name = 0;
};

struct RawPackage {
  std::vector<std::string> texts;
  std::uint32_t compiler_version = 0;
  std::vector<RawTile> tiles;
  std::vector<RawSegment> segments;
  std::vector<std::vector<std::uint8_t>> segment_data;  // one per segment
  // Inputs, then outputs, then weights.
  std::vector<RawBinding> bindings;
  std::uint32_t input_count = 0;
  std::uint32_t output_count = 0;
  std::vector<std::uint32_t> shape_dims;
  std::vector<RawRegionSlice> region_slices;
  std::uint32_t startup_mark = 0;
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<RawHostPage> host_pages;
  std::vector<std::uint32_t> attach_order;
  std::vector<RawHostCall> host_calls;
  std::vector<RawHostSlice> host_slices;
  std::vector<std::uint32_t> batch_ends;
  std::vector<RawEntryPoint> entry_points;
  std::vector<RawConfigWrite> config_writes;
  std::vector<RawPlan> plans;
  RawSteps steps;
  std::vector<RawDebugSymbol> debug_symbols;
  std::vector<RawDebugRegion> debug_regions;
};

struct RawTileProfile {
  std::uint32_t physical_tile = 0;
  Range samples{};
};

struct RawSample {
  std::uint32_t step = 0;  // into steps.steps
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

struct RawProfile {
  std::vector<std::string> texts;
  std::uint64_t clock_hz = 0;
  std::vector<RawTileProfile> tiles;
  std::vector<RawSample> samples;
  RawSteps steps;
};

}  // namespace quv_package::bench
