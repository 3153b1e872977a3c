// A package using every kind of record survives writing and reading unchanged, and a tile image
// can be rebuilt from what was read.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "scenario.hpp"

namespace quv_package::selfcheck {

using testing_support::sample;
namespace {

// The sample with a profile plan, a register write, debug entries and a batched host call: values
// at the edges of the model (a region bound to no tile, a register value with its top bits set).
Application round_trip_fixture() {
  Application application = sample();
  application.profile_tiles.push_back(TileProfilePlan{
      .physical_tile = 0,
      .steps = {ProfileStep{
          .local_index = 0,
          .phase = 7,
          .epoch = 0,
          .operation = "operation.0",
          .kind = StepKind::Compute,
          .kernel = "kernel",
          .metadata = {{.name = "reason", .value = "OperatorKernel"}},
          .exchange_activities = {{.fanout = 2,
                                   .paired = true,
                                   .kind = ExchangeActivityKind::Receive,
                                   .start_cycle = 3,
                                   .end_cycle = 11},
                                  {.fanout = 2,
                                   .paired = true,
                                   .kind = ExchangeActivityKind::PartnerBusy,
                                   .start_cycle = 1,
                                   .end_cycle = 3}},
          .exchange_event_cycles = 13,
      }},
  });
  application.device_config_writes.push_back({.offset = 0x4018, .value = 0xc000000d});
  application.debug_symbols.push_back({.name = "kernel", .address = 0x4c000});
  application.debug_regions.push_back({.physical_tile = debug_region_no_tile,
                                       .address = 0x4c000,
                                       .size = 8,
                                       .name = "linked executable"});
  application.host_exchange = HostExchange{
      .startup_mark = 1,
      .command_page = 0,
      .command_offset = 0,
      .pages = {{.index = 0, .size = 0x1000}, {.index = 1, .size = 0x2000}},
      .attach_order = {0, 1},
      .calls = {HostCall{
          .name = "batched",
          .command = 2,
          .phases = 4,
          .inputs = {{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x10},
                     {.page = 1, .page_offset = 0x1000, .file_offset = 0x10, .size = 0x10}},
          .outputs = {{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x20}},
          .invocations = 1,
          .input_batch_ends = {2},
          .output_batch_ends = {1},
      }},
  };
  return application;
}

}  // namespace

QUV_SCENARIO(round_trip_and_reconstruct) {
  const Application application = round_trip_fixture();
  std::vector<std::uint8_t> encoded;
  const auto written = application.write(encoded);
  ASSERT_TRUE(written.has_value()) << written.error();

  const auto decoded = Application::read(encoded);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(*decoded, application);

  // Rebuilt from the package that was read, so the segment must have survived byte for byte.
  const auto image = decoded->tile_image(0);
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_GE(image->size(), 8U);
  ASSERT_EQ(std::vector(image->begin(), image->begin() + 8),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
}

}  // namespace quv_package::selfcheck
