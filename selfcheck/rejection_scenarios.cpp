// Scenarios showing that geometrically or protocol-wise inconsistent packages are refused, and
// that the closest valid case is accepted.
#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "expect_invalid.hpp"
#include "scenario.hpp"

namespace quv_package::selfcheck {

using testing_support::is_invalid;
using testing_support::sample;

QUV_SCENARIO(rejects_overlapping_segments) {
  Application application = sample();
  // The appended copy covers exactly the range of the first segment.
  const Segment copy = application.tiles[0].segments[0];
  application.tiles[0].segments.push_back(copy);
  ASSERT_TRUE(is_invalid(application.validate(),
                         "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008"));
}

QUV_SCENARIO(rejects_ambiguous_device_configuration) {
  Application application = sample();
  // Two writes to the same offset with different values, so the configuration is ambiguous.
  application.device_config_writes = {{.offset = 4, .value = 1}, {.offset = 4, .value = 2}};
  ASSERT_TRUE(
      is_invalid(application.validate(), "unaligned or duplicate device configuration write"));
}

QUV_SCENARIO(rejects_overflowing_host_ranges) {
  Application application = sample();
  auto& exchange = application.host_exchange;
  // One page of 0x1000 bytes; the 4-byte input slice at 0xffc ends exactly at the page end, which
  // is the closest valid case.
  exchange.pages = {{.index = 0, .size = 0x1000}};
  exchange.calls = {HostCall{
      .name = "run",
      .command = 1,
      .phases = 2,
      .inputs = {{.page = 0, .page_offset = 0xffc, .file_offset = 0, .size = 4}},
      .outputs = {},
      .invocations = 1,
      .input_batch_ends = {1},
      .output_batch_ends = {},
  }};
  exchange.command_offset = 0xffc;
  const auto valid = application.validate();
  ASSERT_TRUE(valid.has_value()) << valid.error();

  // 0xffd is one past the accepted offset. The two values near 2^64 are also refused, the same as
  // an offset that simply runs past the page.
  for (const std::uint64_t offset : {0xffdULL, 0xfffffffffffffffdULL, 0xffffffffffffffffULL}) {
    SCOPED_TRACE(fmt::format("command offset {}", offset));
    exchange.command_offset = offset;
    ASSERT_TRUE(is_invalid(application.validate(), "invalid host startup protocol"));
  }
  exchange.command_offset = 0xffc;

  auto& slice = exchange.calls[0].inputs[0];
  for (const std::uint64_t offset : {0xffdULL, 0xfffffffffffffffdULL, 0xffffffffffffffffULL}) {
    SCOPED_TRACE(fmt::format("slice offset {}", offset));
    slice.page_offset = offset;
    ASSERT_TRUE(is_invalid(application.validate(), "host call run has an invalid slice range"));
  }
  slice.page_offset = 0xffc;
  // With the page range valid again, a file offset near 2^64 alone is enough to refuse the slice.
  slice.file_offset = 0xfffffffffffffffd;
  ASSERT_TRUE(is_invalid(application.validate(), "host call run has an invalid slice range"));
}

QUV_SCENARIO(rejects_implicit_host_batches) {
  // Neither batch list is given, while `invocations` is 1.
  const HostCall call{.name = "explicit-batches", .command = 0, .phases = 0, .invocations = 1};
  ASSERT_TRUE(is_invalid(validate_host_batch_ends(call, "input", {}, 1),
                         "host call explicit-batches input batches cover 0 of 1 slices"));
  ASSERT_TRUE(is_invalid(validate_host_batch_ends(call, "output", {}, 1),
                         "host call explicit-batches output batches cover 0 of 1 slices"));
  // With zero slices, an empty batch list covers them all and is accepted.
  const auto no_slices = validate_host_batch_ends(call, "input", {}, 0);
  ASSERT_TRUE(no_slices.has_value()) << no_slices.error();
}

}  // namespace quv_package::selfcheck
