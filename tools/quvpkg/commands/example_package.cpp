/*
 * Builds the example package and a runtime output buffer that matches it, both from fixed values.
 * example_package assembles an Application from helpers for the tiles, the host exchange and the
 * profile plans. example_output_buffer lays out 40 bytes of logits, then tile 0's and tile 1's
 * counters in the order of the "profile.cycles" slices. Both functions read the same two counter
 * arrays, so the binding's shape, its slice sizes and the buffer's length stay in step.
 */
#include "example_package.hpp"

#include <array>
#include <bit>
#include <numeric>
#include <span>
#include <utility>

namespace quvpkg {
namespace {

using quv_package::Application;
using quv_package::Binding;
using quv_package::DebugRegion;
using quv_package::DebugSymbol;
using quv_package::DeviceConfigWrite;
using quv_package::EntryPoint;
using quv_package::ExchangeActivityKind;
using quv_package::HostCall;
using quv_package::HostPage;
using quv_package::HostSlice;
using quv_package::ProfileExchangeActivity;
using quv_package::ProfileMetadata;
using quv_package::ProfileStep;
using quv_package::RegionSlice;
using quv_package::Segment;
using quv_package::StepKind;
using quv_package::TileImage;
using quv_package::TileProfilePlan;

// Each array holds one more value than its tile's profile plan has steps: 4 for tile 0's three
// steps, 3 for tile 1's two.
constexpr std::array<std::uint32_t, 4> tile0_counters{1000, 1600, 5600, 5900};
// The second value is below the first, so the first difference is taken modulo 2^32: 0x300 + 2^32
// - 0xffffff00 = 0x400.
constexpr std::array<std::uint32_t, 3> tile1_counters{0xffffff00, 0x300, 0x500};

// `count` bytes counting up from `first`, a recognisable stand-in for code and data.
std::vector<std::uint8_t> pattern(std::uint8_t first, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // iota increments a uint8_t, so values would wrap to 0 after 0xff; the counts used here stay
  // short of that, e.g. pattern(0x10, 64) ends at 0x4f.
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Every tile starts at the window's base with its command and diagnostic words just above.
TileImage tile(std::uint32_t physical_tile, std::vector<Segment> segments) {
  return TileImage{.physical_tile = physical_tile,
                   .entry_point = 0x4c000,
                   .command_address = 0x4c100,
                   .diagnostic_address = 0x4c200,
                   .segments = std::move(segments)};
}

// Code (flags 5) at the window's base; data (flags 6) higher up, tile 1's without initial bytes.
std::vector<TileImage> example_tiles() {
  // Each segment's data is shorter than its memory_size, e.g. 64 bytes in tile 0's 0x400-byte code
  // segment. The profile counter slices at 0x50f00 and 0x60700 lie inside the data segments
  // 0x50000..0x51000 and 0x60000..0x60800.
  return {
      tile(
          0,
          {Segment{.address = 0x4c000, .memory_size = 0x400, .data = pattern(0x10, 64), .flags = 5},
           Segment{
               .address = 0x50000, .memory_size = 0x1000, .data = pattern(0x80, 16), .flags = 6}}),
      tile(1, {Segment{
                   .address = 0x4c000, .memory_size = 0x300, .data = pattern(0x20, 48), .flags = 5},
               Segment{.address = 0x60000, .memory_size = 0x800, .data = {}, .flags = 6}}),
      tile(2,
           {Segment{
               .address = 0x4c000, .memory_size = 0x200, .data = pattern(0x30, 32), .flags = 5}}),
  };
}

quv_package::HostExchange example_host_exchange() {
  // Every slice lies on page 1 and is 16 bytes long. The four input slices cover offsets 0 to 64,
  // the 1x8x8 uint8 image.
  const auto slice = [](std::uint64_t page_offset, std::uint64_t file_offset) {
    return HostSlice{.page = 1, .page_offset = page_offset, .file_offset = file_offset, .size = 16};
  };
  return {
      .startup_mark = 0x51560001,
      .command_page = 0,
      .command_offset = 0x40,
      .pages = {HostPage{.index = 0, .size = 0x1000}, HostPage{.index = 1, .size = 0x10000}},
      .attach_order = {0, 1},
      .calls = {HostCall{.name = "stream_image",
                         .command = 0x10,
                         .phases = 2,
                         .inputs = {slice(0, 0), slice(16, 16), slice(32, 32), slice(48, 48)},
                         .outputs = {slice(0x100, 0)},
                         .invocations = 2,
                         .input_batch_ends = {2, 4},
                         .output_batch_ends = {1}}},
  };
}

// Within each tile, local_index counts from 0 and phase equals it here. exchange_event_cycles
// equals end_cycle minus start_cycle: 580 - 20 = 560 and 200 - 0 = 200.
std::vector<TileProfilePlan> example_profile_plans() {
  return {
      TileProfilePlan{.physical_tile = 0,
                      .steps = {ProfileStep{.local_index = 0,
                                            .phase = 0,
                                            .epoch = 0,
                                            .operation = "load_image",
                                            .kind = StepKind::Exchange,
                                            .kernel = "dma_in",
                                            .metadata = {ProfileMetadata{"reason", "input"}},
                                            .exchange_activities = {ProfileExchangeActivity{
                                                .fanout = 1,
                                                .paired = true,
                                                .kind = ExchangeActivityKind::Receive,
                                                .start_cycle = 20,
                                                .end_cycle = 580}},
                                            .exchange_event_cycles = 560},
                                ProfileStep{.local_index = 1,
                                            .phase = 1,
                                            .epoch = 0,
                                            .operation = "conv1",
                                            .kind = StepKind::Compute,
                                            .kernel = "conv3x3",
                                            .metadata = {ProfileMetadata{"innerBlock", "8"}}},
                                ProfileStep{.local_index = 2,
                                            .phase = 2,
                                            .epoch = 0,
                                            .operation = "barrier",
                                            .kind = StepKind::Synchronization}}},
      TileProfilePlan{.physical_tile = 1,
                      .steps = {ProfileStep{.local_index = 0,
                                            .phase = 0,
                                            .epoch = 0,
                                            .operation = "fc",
                                            .kind = StepKind::Compute,
                                            .kernel = "matmul_int8"},
                                ProfileStep{.local_index = 1,
                                            .phase = 1,
                                            .epoch = 0,
                                            .operation = "gather",
                                            .kind = StepKind::Exchange,
                                            .kernel = "dma_out",
                                            .exchange_activities = {ProfileExchangeActivity{
                                                .fanout = 2,
                                                .paired = false,
                                                .kind = ExchangeActivityKind::Send,
                                                .start_cycle = 0,
                                                .end_cycle = 200}},
                                            .exchange_event_cycles = 200}}},
  };
}

// Places `words` in little-endian order at `position` of `buffer`.
void put_words(std::vector<std::uint8_t>& buffer, std::size_t position,
               std::span<const std::uint32_t> words) {
  for (const std::uint32_t word : words) {
    // Lowest byte first, so 0x300 becomes 00 03 00 00; at() throws instead of writing past the
    // buffer's end.
    for (unsigned shift = 0; shift < 32; shift += 8) {
      buffer.at(position++) = static_cast<std::uint8_t>(word >> shift);
    }
  }
}

}  // namespace

Application example_package() {
  Application application;
  application.compiler_version = "quvc 0.1.0 (example)";
  application.tiles = example_tiles();
  // 1x8x8 uint8 is 64 bytes, split into two 32-byte slices at file offsets 0 and 32, placed at the
  // bases of tile 0's and tile 1's data segments.
  application.inputs = {Binding{
      .name = "image",
      .dtype = "uint8",
      .shape = {1, 8, 8},
      .slices = {RegionSlice{.tile = 0, .tile_address = 0x50000, .file_offset = 0, .size = 32},
                 RegionSlice{.tile = 1, .tile_address = 0x60000, .file_offset = 32, .size = 32}}}};
  // Both bindings start their file offsets at 0. "logits" is 1x10 float32, 40 bytes.
  // "profile.cycles" is 4 + 3 = 7 uint32 values: 16 bytes from tile 0 at offset 0, then 12 bytes
  // from tile 1 at offset 16.
  application.outputs = {
      Binding{.name = "logits",
              .dtype = "float32",
              .shape = {1, 10},
              .slices = {RegionSlice{
                  .tile = 2, .tile_address = 0x58000, .file_offset = 0, .size = 40}}},
      Binding{.name = "profile.cycles",
              .dtype = "uint32",
              .shape = {tile0_counters.size() + tile1_counters.size()},
              .slices = {RegionSlice{.tile = 0,
                                     .tile_address = 0x50f00,
                                     .file_offset = 0,
                                     .size = tile0_counters.size() * 4},
                         RegionSlice{.tile = 1,
                                     .tile_address = 0x60700,
                                     .file_offset = tile0_counters.size() * 4,
                                     .size = tile1_counters.size() * 4}}}};
  // 10x64 int8 is 640 bytes, split into 320-byte halves on tiles 1 and 2.
  application.weights = {Binding{
      .name = "fc.weight",
      .dtype = "int8",
      .shape = {10, 64},
      .slices = {
          RegionSlice{.tile = 1, .tile_address = 0x61000, .file_offset = 0, .size = 320},
          RegionSlice{.tile = 2, .tile_address = 0x59000, .file_offset = 320, .size = 320}}}};
  application.host_exchange = example_host_exchange();
  application.entry_points = {EntryPoint{.name = "main", .command = 1, .external_syncs = 0},
                              EntryPoint{.name = "warmup", .command = 2, .external_syncs = 1}};
  application.device_config_writes = {DeviceConfigWrite{.offset = 0x0, .value = 0x1},
                                      DeviceConfigWrite{.offset = 0x10, .value = 0xff}};
  application.profile_tiles = example_profile_plans();
  application.debug_symbols = {DebugSymbol{.name = "main", .address = 0x4c000},
                               DebugSymbol{.name = "conv3x3", .address = 0x4c100}};
  // The second region has no tile number and covers the 0x200 bytes from 0x4c000, where every
  // tile's code segment starts.
  application.debug_regions = {
      DebugRegion{.physical_tile = 0, .address = 0x50000, .size = 0x1000, .name = "activations"},
      DebugRegion{.physical_tile = quv_package::debug_region_no_tile,
                  .address = 0x4c000,
                  .size = 0x200,
                  .name = "shared_code"}};
  return application;
}

std::vector<std::uint8_t> example_output_buffer() {
  // logits (40 bytes: ten little-endian float32 values 0.0, 0.5, ..., 4.5), then the counters.
  std::vector<std::uint8_t> buffer(40 + (tile0_counters.size() + tile1_counters.size()) * 4);
  for (std::size_t i = 0; i < 10; ++i) {
    const float logit = static_cast<float>(i) * 0.5F;
    // bit_cast keeps the float's bits, e.g. i = 1 gives 0.5F, bits 0x3f000000, stored as 00 00 00
    // 3f at bytes 4 to 7.
    put_words(buffer, i * 4, std::array{std::bit_cast<std::uint32_t>(logit)});
  }
  put_words(buffer, 40, tile0_counters);
  // Tile 0's counters fill bytes 40 to 55 and tile 1's bytes 56 to 67: the slice offsets 0 and 16,
  // each shifted by 40.
  put_words(buffer, 40 + tile0_counters.size() * 4, tile1_counters);
  return buffer;
}

}  // namespace quvpkg
