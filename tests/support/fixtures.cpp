#include "fixtures.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

namespace quv_package::testing_support {
namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

ProfileStep full_step(std::uint32_t local_index, StepKind kind) {
  return ProfileStep{
      .local_index = local_index,
      .phase = 11 + local_index,
      .epoch = u32_max - local_index,
      .operation = "opération.º" + std::to_string(local_index),
      .kind = kind,
      .kernel = "kernel_𝄞",
      .metadata = {{.name = "reason", .value = "LayoutRearrangement"},
                   {.name = "reason", .value = ""}},
      .exchange_activities = {{.fanout = 0xFFFF,
                               .paired = true,
                               .kind = ExchangeActivityKind::Send,
                               .start_cycle = u32_max,
                               .end_cycle = 1},
                              {.fanout = 1,
                               .paired = false,
                               .kind = ExchangeActivityKind::Receive,
                               .start_cycle = 4,
                               .end_cycle = 9},
                              {.fanout = 2,
                               .paired = true,
                               .kind = ExchangeActivityKind::PartnerBusy,
                               .start_cycle = 9,
                               .end_cycle = 12}},
      .exchange_event_cycles = 0x80000000U + local_index,
  };
}

ProfileStep blank_step() {
  return ProfileStep{.local_index = 0,
                     .phase = 0,
                     .epoch = 0,
                     .operation = "",
                     .kind = StepKind::Exchange,
                     .kernel = "",
                     .metadata = {},
                     .exchange_activities = {},
                     .exchange_event_cycles = 0};
}

Application full_package() {
  Application application;
  application.compiler_version = "quvc 2.7.1-ß";
  application.tiles = {
      TileImage{
          .physical_tile = 0,
          .entry_point = 0x4c010,
          .command_address = 0x4c100,
          .diagnostic_address = 0x4c200,
          .segments = {{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5},
                       {.address = 0x4c008,
                        .memory_size = 0x100,
                        .data = {0xff, 0, 0xfe},
                        .flags = u32_max},
                       {.address = 0xe7ff8, .memory_size = 8, .data = {}, .flags = 0}}},
      TileImage{.physical_tile = 1471,
                .entry_point = u32_max,
                .command_address = 0xe7ffc,
                .diagnostic_address = 1,
                .segments = {{.address = 0x50000, .memory_size = 0, .data = {}, .flags = 2}}},
  };
  application.inputs = {
      Binding{.name = "input.ünïcode",
              .dtype = "f16",
              .shape = {1, 3, u32_max},
              .slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = 16, .size = 4},
                         {.tile = 1471, .tile_address = 0x60000, .file_offset = 0, .size = 16}}},
  };
  application.outputs = {
      Binding{.name = "result", .dtype = "u8", .shape = {}, .slices = {}},
      Binding{.name = "profile.cycles",
              .dtype = "u32",
              .shape = {2},
              .slices = {{.tile = 0,
                          .tile_address = 0x4c100,
                          .file_offset = std::numeric_limits<std::uint64_t>::max() - 8,
                          .size = 8}}},
  };
  application.weights = {
      Binding{
          .name = "weights.0",
          .dtype = "bf16",
          .shape = {64, 64},
          .slices = {{.tile = 1471, .tile_address = 0x70000, .file_offset = 0, .size = 0x2000}}},
  };
  application.host_exchange = HostExchange{
      .startup_mark = 0xdeadbeef,
      .command_page = 7,
      .command_offset = 0xffc,
      .pages = {{.index = 7, .size = 0x1000}, {.index = u32_max, .size = 0x100000000}},
      .attach_order = {u32_max, 7, 7},
      .calls = {HostCall{.name = "stream.in",
                         .command = 3,
                         .phases = 2,
                         .inputs = {{.page = u32_max,
                                     .page_offset = 0xfffffff0,
                                     .file_offset = 0,
                                     .size = 0x10},
                                    {.page = 7, .page_offset = 0, .file_offset = 0x10, .size = 4},
                                    {.page = 7, .page_offset = 4, .file_offset = 0x14, .size = 4}},
                         .outputs = {{.page = 7, .page_offset = 8, .file_offset = 0, .size = 8}},
                         .invocations = 3,
                         .input_batch_ends = {1, 3},
                         .output_batch_ends = {1}},
                HostCall{.name = "idle",
                         .command = 0,
                         .phases = 0,
                         .inputs = {},
                         .outputs = {},
                         .invocations = u32_max,
                         .input_batch_ends = {},
                         .output_batch_ends = {}}},
  };
  application.entry_points = {{.name = "main", .command = 1, .external_syncs = 2},
                              {.name = "résumé", .command = u32_max, .external_syncs = 0}};
  application.device_config_writes = {{.offset = 0, .value = 1},
                                      {.offset = 0xfffffffc, .value = u32_max}};
  application.profile_tiles = {
      TileProfilePlan{
          .physical_tile = 1471,
          .steps = {full_step(0, StepKind::Exchange), full_step(1, StepKind::Compute),
                    full_step(2, StepKind::Synchronization), full_step(3, StepKind::Idle)}},
      TileProfilePlan{.physical_tile = 0, .steps = {}},
  };
  application.debug_symbols = {{.name = "main", .address = 0x4c010}, {.name = "☃", .address = 0}};
  application.debug_regions = {
      {.physical_tile = 0, .address = 0x4c000, .size = 8, .name = "text"},
      {.physical_tile = debug_region_no_tile, .address = 0xfffffff0, .size = 0xf, .name = "host"},
  };
  return application;
}

std::vector<std::uint8_t> edited_package(
    const Application& application,
    const std::function<void(application_capnp::Application::Builder)>& edit) {
  std::vector<std::uint8_t> written;
  if (!application.write(written)) throw std::runtime_error("the package cannot be written");
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(written.data()),
                                              written.size() / sizeof(capnp::word));
  capnp::MallocMessageBuilder message;
  capnp::initMessageBuilderFromFlatArrayCopy(words, message);
  edit(message.getRoot<application_capnp::Application>());
  const auto flat = capnp::messageToFlatArray(message);
  const auto bytes = flat.asBytes();
  return {bytes.begin(), bytes.end()};
}

std::uint64_t reachable_words(std::span<const std::uint8_t> framed) {
  if (framed.size() < 8 || framed[0] != 0 || framed[1] != 0 || framed[2] != 0 || framed[3] != 0) {
    throw std::runtime_error("not a single-segment message");
  }
  std::vector<capnp::word> words(framed.size() / sizeof(capnp::word));
  std::memcpy(words.data(), framed.data(), words.size() * sizeof(capnp::word));
  capnp::ReaderOptions options;
  options.traversalLimitInWords = std::numeric_limits<std::uint64_t>::max();
  capnp::FlatArrayMessageReader reader(kj::arrayPtr(words.data(), words.size()), options);
  return 1 + reader.getRoot<capnp::AnyPointer>().targetSize().wordCount;
}

}  // namespace quv_package::testing_support
