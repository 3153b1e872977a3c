// Validation rules: each message text for text, the boundaries that pass, and the rule order.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

using testing_support::sample;

// Sits at the top of the 64-bit range, so adding even one byte wraps. As a file offset with size 1
// it would end at 2^64, which the binding, host-slice and byte-length cases below must reject.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// One table row: a label that SCOPED_TRACE prints on failure, an edit applied to a fresh sample,
// and the exact Invalid sentence expected, or nullopt when the edited package must pass.
struct Case {
  std::string name;
  std::function<void(Application&)> change;
  std::optional<std::string> message;  // absent: the package is valid
};

// The segment ends at address plus memory_size, as the expected sentences show (0xe7ff8 + 9 =
// 0xe8001). data_size only fills that many 0xab bytes, so a case can make data longer than memory.
Segment segment(std::uint32_t address, std::uint32_t memory_size, std::size_t data_size = 0) {
  return Segment{.address = address,
                 .memory_size = memory_size,
                 .data = std::vector<std::uint8_t>(data_size, 0xab),
                 .flags = 0};
}

// Only the name and the slices vary between cases; dtype and shape stay fixed.
Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return Binding{.name = std::move(name), .dtype = "u8", .shape = {4}, .slices = std::move(slices)};
}

// The defaults put the slice on tile 0 at 0x4c000, the lowest address the segment cases below
// accept.
RegionSlice slice(std::uint64_t file_offset, std::uint64_t size, std::uint32_t tile = 0,
                  std::uint32_t tile_address = 0x4c000) {
  return RegionSlice{
      .tile = tile, .tile_address = tile_address, .file_offset = file_offset, .size = size};
}

// A host exchange with one valid call: page 0 of 0x1000 bytes holds the command word and one
// input slice.
void add_host_call(Application& application) {
  // The input slice covers bytes 0..0x10 of the 0x1000-byte page, and the single batch end 1
  // closes one batch over that one slice. So the call passes until a case breaks one piece.
  application.host_exchange.pages = {{.index = 0, .size = 0x1000}};
  application.host_exchange.calls = {HostCall{
      .name = "run",
      .inputs = {{.page = 0, .page_offset = 0, .file_offset = 0, .size = 0x10}},
      .input_batch_ends = {1},
  }};
}

// Every case starts from its own fresh sample, so no edit leaks into the next row.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  Application application = sample();
  c.change(application);
  // The copy is compared after validate, whether it succeeded or not, so validation must leave the
  // package as it found it.
  const Application before = application;
  const auto result = application.validate();
  EXPECT_EQ(application, before) << "validation must not change the package";
  if (!c.message) {
    EXPECT_TRUE(result.has_value()) << result.error();
    return;
  }
  // ASSERT stops here on success, before error() would be read from a result that holds a value.
  ASSERT_FALSE(result.has_value());
  // Rule failures carry Kind::Invalid; wire faults in the damage tests come back as Capnp instead.
  EXPECT_EQ(result.error().kind(), PackageError::Kind::Invalid);
  EXPECT_EQ(result.error().invalid_message(), *c.message);
}

TEST(Validator, TilesAndDeviceConfiguration) {
  // Register offsets must be multiples of 4 and distinct, even when repeated writes agree in
  // value. The order cases show the empty-tiles rule runs first, then the register rule, then the
  // duplicate-tile rule.
  const Case cases[] = {
      {"the sample", [](Application&) {}, std::nullopt},
      {"no tiles, whatever else",
       [](Application& a) {
         a.tiles.clear();
         // Offset 2 would fail the register rule on its own, yet the expected sentence is the
         // missing-tiles one, so that check wins.
         a.device_config_writes = {{.offset = 2, .value = 0}};
       },
       "application has no tiles"},
      {"registers 0 and 4",
       [](Application& a) {
         a.device_config_writes = {{.offset = 0, .value = 1}, {.offset = 4, .value = 1}};
       },
       std::nullopt},
      {"unaligned register",
       [](Application& a) { a.device_config_writes = {{.offset = 2, .value = 0}}; },
       "unaligned or duplicate device configuration write"},
      {"same register, same value",
       [](Application& a) {
         a.device_config_writes = {{.offset = 8, .value = 3}, {.offset = 8, .value = 3}};
       },
       "unaligned or duplicate device configuration write"},
      {"duplicate tile after its segments passed",
       [](Application& a) { a.tiles.push_back(a.tiles[0]); }, "duplicate physical tile 0"},
      {"register rule comes before the tile rule",
       [](Application& a) {
         // The copied tile alone yields the duplicate-tile sentence. The odd register offset turns
         // it into the register sentence, so that rule is checked earlier.
         a.tiles.push_back(a.tiles[0]);
         a.device_config_writes = {{.offset = 1, .value = 0}};
       },
       "unaligned or duplicate device configuration write"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Validator, Segments) {
  // The tile window runs from 0x4c000 up to 0xe8000 exclusive, and ranges are half-open, so
  // touching segments pass. An address plus size beyond 32 bits, such as 0xfffffff0 + 0x20, gets
  // its own sentence with no tile in it.
  const Case cases[] = {
      {"copy of the segment overlaps",
       [](Application& a) { a.tiles[0].segments.push_back(a.tiles[0].segments[0]); },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008"},
      {"touching segments pass",
       [](Application& a) { a.tiles[0].segments.push_back(segment(0x4c008, 8)); }, std::nullopt},
      {"overlap is found after sorting",
       [](Application& a) {
         // The sentence names physical tile 3, not the tile's position in the list.
         a.tiles[0].physical_tile = 3;
         // Sorted by address these are 0x4c000..0x4c008, 0x4c004..0x4c006 and 0x4d000..0x4d010.
         // The first two overlap and are reported in that sorted order, though they are listed
         // second and third.
         a.tiles[0].segments = {segment(0x4d000, 0x10), segment(0x4c000, 8), segment(0x4c004, 2)};
       },
       "overlapping segments on tile 3: 0x4c000..0x4c008 and 0x4c004..0x4c006"},
      {"same ranges on different tiles pass",
       [](Application& a) {
         // The copy keeps the very same segment ranges and changes only the physical tile, so
         // overlap is judged per tile.
         TileImage other = a.tiles[0];
         other.physical_tile = 1;
         a.tiles.push_back(other);
       },
       std::nullopt},
      {"segment ending at the window end",
       [](Application& a) { a.tiles[0].segments = {segment(0xe8000 - 8, 8, 4)}; }, std::nullopt},
      {"segment one byte past the window",
       [](Application& a) { a.tiles[0].segments = {segment(0xe8000 - 8, 9, 4)}; },
       "invalid segment on tile 0: address=0xe7ff8 end=0xe8001 memory_size=9 data_size=4"},
      {"segment below the window",
       [](Application& a) { a.tiles[0].segments = {segment(0x4bfff, 1)}; },
       "invalid segment on tile 0: address=0x4bfff end=0x4c000 memory_size=1 data_size=0"},
      {"data longer than memory",
       [](Application& a) { a.tiles[0].segments = {segment(0x4c000, 4, 5)}; },
       "invalid segment on tile 0: address=0x4c000 end=0x4c004 memory_size=4 data_size=5"},
      {"address overflow",
       [](Application& a) { a.tiles[0].segments = {segment(0xfffffff0, 0x20)}; },
       "segment address overflow"},
      {"empty segment never overlaps",
       [](Application& a) {
         // Both zero-size segments lie inside the sample's 0x4c000..0x4c008 segment yet pass,
         // since an empty range overlaps nothing.
         a.tiles[0].segments.push_back(segment(0x4c000, 0));
         a.tiles[0].segments.push_back(segment(0x4c004, 0));
       },
       std::nullopt},
      {"empty segment with data",
       [](Application& a) { a.tiles[0].segments = {segment(0x4c000, 0, 1)}; },
       "invalid segment on tile 0: address=0x4c000 end=0x4c000 memory_size=0 data_size=1"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Validator, ProfilePlansAndDebugMap) {
  // Builds a plan whose steps set only local_index. The cases show that 0, 1, 2 passes and 1, 2
  // fails, that a plan must name an existing tile, and that a tile may have only one plan.
  const auto plan = [](std::uint32_t tile, std::vector<std::uint32_t> indexes) {
    TileProfilePlan result{.physical_tile = tile};
    for (const auto index : indexes) result.steps.push_back(ProfileStep{.local_index = index});
    return result;
  };
  const Case cases[] = {
      {"steps 0, 1, 2",
       [&](Application& a) {
         a.profile_tiles = {plan(0, {0, 1, 2})};
       },
       std::nullopt},
      {"steps 1, 2",
       [&](Application& a) {
         a.profile_tiles = {plan(0, {1, 2})};
       },
       "invalid tile profile plan"},
      {"plan for a missing tile", [&](Application& a) { a.profile_tiles = {plan(4, {})}; },
       "invalid tile profile plan"},
      {"two plans for one tile",
       [&](Application& a) {
         a.profile_tiles = {plan(0, {}), plan(0, {})};
       },
       "invalid tile profile plan"},
      {"region bound to no tile",
       [](Application& a) {
         // A region with physical_tile 0xFFFFFFFF, bound to no tile, passes, while tile 9, which
         // the sample lacks, fails.
         a.debug_regions = {{.physical_tile = 0xFFFFFFFF, .address = 0, .size = 8, .name = "r"}};
       },
       std::nullopt},
      {"region of size 0",
       [](Application& a) {
         a.debug_regions = {{.physical_tile = 0xFFFFFFFF, .address = 0, .size = 0, .name = "r"}};
       },
       "invalid package debug map"},
      {"region on a missing tile",
       [](Application& a) {
         a.debug_regions = {{.physical_tile = 9, .address = 0, .size = 1, .name = "r"}};
       },
       "invalid package debug map"},
      {"region address overflow",
       [](Application& a) {
         // Address 0xffffffff plus size 1 ends past 0xffffffff, which the debug map rejects.
         a.debug_regions = {{.physical_tile = 0, .address = 0xffffffff, .size = 1, .name = "r"}};
       },
       "invalid package debug map"},
      {"region without a name",
       [](Application& a) {
         // Regions and symbols both need a non-empty name; every debug-map fault shares one
         // sentence.
         a.debug_regions = {{.physical_tile = 0, .address = 0, .size = 1, .name = ""}};
       },
       "invalid package debug map"},
      {"symbol without a name",
       [](Application& a) { a.debug_symbols = {{.name = "", .address = 1}}; },
       "invalid package debug map"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Validator, Bindings) {
  // Names must be non-empty and unique across inputs and weights together. A slice may not reach
  // 2^32 bytes, and tile address plus size may not pass 32 bits, as 0xfffffff8 + 0x10 does. Slices
  // must end at 0xe8000 at most, like segments.
  const Case cases[] = {
      {"input and weight share a name",
       [](Application& a) {
         a.inputs = {binding("x", {})};
         a.weights = {binding("x", {})};
       },
       "empty or duplicate binding x"},
      {"empty name", [](Application& a) { a.outputs = {binding("", {})}; },
       "empty or duplicate binding "},
      {"slice of 2^32 bytes",
       [](Application& a) { a.inputs = {binding("big", {slice(0, 0x100000000)})}; },
       "binding big slice is too large"},
      {"file range overflow before any tile check",
       [](Application& a) {
         // The first slice names the missing tile 9, yet the sentence reports the u64_max + 1
         // overflow of the second slice. So file ranges are checked across all slices before any
         // tile.
         a.inputs = {binding("wrap", {slice(0, 4, 9), slice(u64_max, 1)})};
       },
       "binding wrap file range overflows"},
      {"tile address overflow",
       [](Application& a) { a.inputs = {binding("high", {slice(0, 0x10, 0, 0xfffffff8)})}; },
       "binding address overflow"},
      {"slice on a missing tile",
       [](Application& a) { a.inputs = {binding("t", {slice(0, 4, 9)})}; },
       "binding t references invalid tile memory"},
      {"slice past the window",
       [](Application& a) { a.inputs = {binding("w", {slice(0, 9, 0, 0xe8000 - 8)})}; },
       "binding w references invalid tile memory"},
      {"slice ending at the window end",
       [](Application& a) { a.inputs = {binding("w", {slice(0, 8, 0, 0xe8000 - 8)})}; },
       std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(Validator, HostExchange) {
  // Page indexes must be unique, and the attach order may name only listed pages. The command
  // location is checked only once a call exists, and the 4-byte command word must end at or before
  // the page end.
  const Case cases[] = {
      {"one valid call", add_host_call, std::nullopt},
      {"duplicate page index",
       [](Application& a) {
         a.host_exchange.pages = {{.index = 0, .size = 1}, {.index = 0, .size = 2}};
       },
       "invalid host page table"},
      {"attach order names a missing page",
       [](Application& a) {
         a.host_exchange.pages = {{.index = 0, .size = 1}};
         a.host_exchange.attach_order = {0, 7};
       },
       "invalid host page table"},
      {"no calls: command location not examined",
       [](Application& a) {
         a.host_exchange.command_page = 42;
         a.host_exchange.command_offset = u64_max;
       },
       std::nullopt},
      {"command word ends at the page end",
       [](Application& a) {
         add_host_call(a);
         // 0xffc + 4 = 0x1000, exactly the page end.
         a.host_exchange.command_offset = 0x1000 - 4;
       },
       std::nullopt},
      {"command word one byte past the page",
       [](Application& a) {
         add_host_call(a);
         // 0xffd + 4 = 0x1001, one byte past it.
         a.host_exchange.command_offset = 0x1000 - 3;
       },
       "invalid host startup protocol"},
      {"command page missing",
       [](Application& a) {
         add_host_call(a);
         // Only page 0 exists.
         a.host_exchange.command_page = 1;
       },
       "invalid host startup protocol"},
      {"no invocations",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.calls[0].invocations = 0;
       },
       "host call run has no invocations"},
      {"input batches missing",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.calls[0].input_batch_ends.clear();
       },
       "host call run input batches cover 0 of 1 slices"},
      {"output batch without outputs",
       [](Application& a) {
         add_host_call(a);
         // With no output slices, only an empty end list is valid, so an end of 1 overshoots the
         // count 0, as in the batch-end table below.
         a.host_exchange.calls[0].output_batch_ends = {1};
       },
       "host call run has invalid output batch boundary 1"},
      {"slice names a missing page",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.calls[0].inputs[0].page = 3;
       },
       "host call run references missing page"},
      {"slice ends at the page end",
       [](Application& a) {
         add_host_call(a);
         // 0xff0 + 0x10 = 0x1000, exactly the page end.
         a.host_exchange.calls[0].inputs[0].page_offset = 0x1000 - 0x10;
       },
       std::nullopt},
      {"slice one byte past the page",
       [](Application& a) {
         add_host_call(a);
         // 0xff1 + 0x10 = 0x1001.
         a.host_exchange.calls[0].inputs[0].page_offset = 0x1000 - 0xf;
       },
       "host call run has an invalid slice range"},
      {"output slice file range overflows",
       [](Application& a) {
         add_host_call(a);
         auto& call = a.host_exchange.calls[0];
         // u64_max + 1 wraps the file range, which is reported with the same sentence as a page
         // overrun.
         call.outputs = {{.page = 0, .page_offset = 0, .file_offset = u64_max, .size = 1}};
         // One end for one output slice keeps the batches valid, so only the range can fail.
         call.output_batch_ends = {1};
       },
       "host call run has an invalid slice range"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Validator, HostBatchEnds) {
  // Only the call's name reaches the sentences, and "input" is the word they print for the list.
  const HostCall call{.name = "c"};
  struct BatchCase {
    std::vector<std::uint32_t> ends;
    std::size_t count;
    std::optional<std::string> message;
  };
  // Each end must be from 1 to the slice count and above the one before; the first that is not
  // gets named, as 2 in {3, 2}. If all ends are valid but the last falls short, coverage is
  // reported instead, 4 of 5 for {2, 4}.
  const BatchCase cases[] = {
      {{}, 1, "host call c input batches cover 0 of 1 slices"},
      {{1}, 1, std::nullopt},
      {{0}, 1, "host call c has invalid input batch boundary 0"},
      {{2}, 1, "host call c has invalid input batch boundary 2"},
      {{1, 1}, 1, "host call c has invalid input batch boundary 1"},
      {{}, 0, std::nullopt},
      {{1}, 0, "host call c has invalid input batch boundary 1"},
      {{2, 5}, 5, std::nullopt},
      {{2, 4}, 5, "host call c input batches cover 4 of 5 slices"},
      {{3, 2}, 5, "host call c has invalid input batch boundary 2"},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ends) + " of " + std::to_string(c.count));
    const auto result = validate_host_batch_ends(call, "input", c.ends, c.count);
    if (!c.message) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().invalid_message(), *c.message);
    }
  }
}

TEST(Validator, BindingByteLengthIsTheLargestSliceEnd) {
  struct LengthCase {
    std::vector<RegionSlice> slices;
    std::uint64_t length;
  };
  const LengthCase cases[] = {
      {{}, 0},
      {{slice(0, 4), slice(16, 4)}, 20},
      {{slice(12, 4), slice(0, 4), slice(12, 4)}, 16},
      {{slice(100, 4)}, 104},
      {{slice(u64_max - 1, 1)}, u64_max},
  };
  for (const LengthCase& c : cases) {
    // The length is the largest file_offset + size over the slices, not their sum. For
    // {12,4},{0,4},{12,4} that gives 16, the repeat adding nothing, and no slices give 0.
    const auto length = binding("b", c.slices).byte_len();
    ASSERT_TRUE(length.has_value()) << length.error();
    EXPECT_EQ(*length, c.length);
  }
  // u64_max - 1 + 1 fits exactly at u64_max above, while u64_max + 1 wraps and is reported as an
  // overflow.
  const auto overflow = binding("b", {slice(u64_max, 1)}).byte_len();
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().invalid_message(), "binding b file range overflows");
}

}  // namespace
}  // namespace quv_package
