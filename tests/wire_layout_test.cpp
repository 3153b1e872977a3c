// Where the writers put each field on the wire, checked byte by byte with a pointer walker of our
// own, and how the readers treat struct sections of other sizes.
#include <array>
#include <cstdint>
#include <vector>

#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "codec/package_reader.hpp"
#include "fixtures.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using testing_support::sample;
using testing_support::StructAt;
using testing_support::WireView;
using testing_support::written;
using Bytes = std::vector<std::uint8_t>;

// Pointer positions of the package structs the tests below walk through.
constexpr unsigned application_tiles = 2;
constexpr unsigned application_host_exchange = 6;
constexpr unsigned application_profile_tiles = 9;
constexpr unsigned host_exchange_calls = 2;
constexpr unsigned host_call_inputs = 1;
constexpr unsigned tile_profile_plan_steps = 0;
constexpr unsigned profile_step_exchange_activities = 3;

// Copies the struct's data section so it can be compared with an expected byte list.
Bytes data_of(const WireView& view, const StructAt& at) {
  const auto data = view.data(at);
  return {data.begin(), data.end()};
}

// The sample with two host calls (invocations 1 and 3, one input slice each) and a profile plan
// whose only step is an Idle step with one activity that has only `paired` set.
Application layout_fixture() {
  Application application = sample();
  // Page offset and page size use distinct bytes, so little-endian order shows in the dump. The
  // page is one byte larger, so the 1-byte slice at that offset ends exactly at the page end.
  const HostSlice slice{.page = 0, .page_offset = 0x0102030405060708, .file_offset = 0, .size = 1};
  application.host_exchange = HostExchange{
      .startup_mark = 0,
      .command_page = 0,
      .command_offset = 0,
      .pages = {{.index = 0, .size = 0x0102030405060709}},
      .attach_order = {},
      .calls = {HostCall{.name = "once",
                         .command = 0,
                         .phases = 0,
                         .inputs = {slice},
                         .outputs = {},
                         .invocations = 1,
                         .input_batch_ends = {1},
                         .output_batch_ends = {}},
                HostCall{.name = "thrice",
                         .command = 0,
                         .phases = 0,
                         .inputs = {slice},
                         .outputs = {},
                         .invocations = 3,
                         .input_batch_ends = {1},
                         .output_batch_ends = {}}},
  };
  // Distinct bytes again: the tile's data shows 0x11223344 stored as 44 33 22 11.
  application.tiles[0].command_address = 0x11223344;
  application.tiles[0].diagnostic_address = 0x55667788;
  ProfileStep step = testing_support::blank_step();
  step.kind = StepKind::Idle;
  step.exchange_activities = {{.fanout = 0,
                               .paired = true,
                               .kind = ExchangeActivityKind::Send,
                               .start_cycle = 0,
                               .end_cycle = 0}};
  application.profile_tiles.push_back(TileProfilePlan{.physical_tile = 0, .steps = {step}});
  return application;
}

TEST(WireLayout, ApplicationHeaderFillsDataBytesZeroToElevenAndLeavesTheRestZero) {
  const Bytes bytes = written(layout_fixture());
  const WireView view(bytes);
  const StructAt root = view.root();
  ASSERT_EQ(root.data_words, 2);
  ASSERT_EQ(root.pointers, 12);
  EXPECT_EQ(data_of(view, root), (Bytes{0x05, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x04, 0x00,  //
                                        0x00, 0xc0, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Every list and struct pointer is present, even for the empty lists.
  for (unsigned pointer = 0; pointer < root.pointers; ++pointer) {
    SCOPED_TRACE(pointer);
    EXPECT_NE(view.word(view.pointer_index(root, pointer)), 0U);
  }
}

TEST(WireLayout, TileImageKeepsSegmentsAsItsOnlyPointerAndBothAddressesBehindEntryPoint) {
  const Bytes bytes = written(layout_fixture());
  const WireView view(bytes);
  const StructAt tile = view.element(view.root(), application_tiles, 0);
  ASSERT_EQ(tile.data_words, 2);
  ASSERT_EQ(tile.pointers, 1);
  // After the first data word, bytes 8..11 hold command_address and bytes 12..15 hold
  // diagnostic_address, both little-endian.
  EXPECT_EQ(data_of(view, tile), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x04, 0x00,  //
                                        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
}

TEST(WireLayout, HostCallStoresInvocationsXorOne) {
  const Bytes bytes = written(layout_fixture());
  const WireView view(bytes);
  const StructAt host_exchange = view.child(view.root(), application_host_exchange);
  // Stored values are invocations XOR 1: 1 ^ 1 = 0 and 3 ^ 1 = 2, so a count of 1 is written as
  // zero.
  const std::array<std::uint8_t, 2> stored{0, 2};  // invocations 1 and 3
  for (std::size_t call = 0; call < stored.size(); ++call) {
    SCOPED_TRACE(call);
    const StructAt at = view.element(host_exchange, host_exchange_calls, call);
    ASSERT_EQ(at.data_words, 2);
    ASSERT_EQ(at.pointers, 5);
    const Bytes data = data_of(view, at);
    // Bytes 8..11 of the call's data section hold the stored value as a little-endian 32-bit
    // number.
    EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 12), (Bytes{stored[call], 0, 0, 0}));
  }
}

TEST(WireLayout, HostSliceKeepsBytesFourToSevenZeroAndPageOffsetAtEight) {
  const Bytes bytes = written(layout_fixture());
  const WireView view(bytes);
  const StructAt call =
      view.element(view.child(view.root(), application_host_exchange), host_exchange_calls, 0);
  const StructAt slice = view.element(call, host_call_inputs, 0);
  ASSERT_EQ(slice.data_words, 4);
  ASSERT_EQ(slice.pointers, 0);
  const Bytes data = data_of(view, slice);
  // Only the first 16 of the 32 data bytes are checked: 0..7 stay zero for page 0, then
  // page_offset follows, least significant byte first.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 16),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
}

TEST(WireLayout, ProfileStepKindSitsAtBytesTwelveAndThirteenAndPairedAtByteTwelveOfAnActivity) {
  const Bytes bytes = written(layout_fixture());
  const WireView view(bytes);
  const StructAt step = view.element(view.element(view.root(), application_profile_tiles, 0),
                                     tile_profile_plan_steps, 0);
  ASSERT_EQ(step.data_words, 3);
  ASSERT_EQ(step.pointers, 4);
  Bytes step_data(24, 0);
  // Every other byte of the step must stay zero, which the whole-section comparison checks.
  step_data[12] = 3;  // Idle
  EXPECT_EQ(data_of(view, step), step_data);

  const StructAt activity = view.element(step, profile_step_exchange_activities, 0);
  ASSERT_EQ(activity.data_words, 2);
  ASSERT_EQ(activity.pointers, 0);
  Bytes activity_data(16, 0);
  // paired is the only field set, and its true lands as 1 in byte 12 of the activity's 16 bytes.
  activity_data[12] = 1;
  EXPECT_EQ(data_of(view, activity), activity_data);
}

// A message built by hand whose root is a host exchange with one call: the call's data section
// has `data_words` words, and bytes 8..11 hold `stored` when the section reaches them.
Bytes host_exchange_with_call(std::uint16_t data_words, std::uint32_t stored) {
  using namespace testing_support;
  // Word 0 is the root pointer, words 1..5 the HostExchange struct, word 6 the composite tag, and
  // words 7 onward the one call's data section.
  std::vector<Word> words(7 + std::size_t{data_words}, 0);
  words[0] = struct_pointer(0, 1, 2, 3);  // data at words 1 and 2, pointers at 3, 4 and 5
  // The calls pointer sits at word 5, the third pointer slot. Its word count is the element's
  // data_words, tag excluded.
  words[5] = list_pointer(5, 6, ElementSize::Composite, data_words);  // calls
  words[6] = composite_tag(1, data_words, 0);
  // The call's data starts at word 7, so word 8 is its second word. The low 32 bits written there
  // are bytes 8..11 of the section, so it is set only when the section has two words.
  if (data_words >= 2) words[8] = stored;
  return frame(words);
}

TEST(WireLayout, HostCallInvocationsReadThroughTheXorAndDefaultToOne) {
  struct Case {
    const char* label;
    std::uint16_t data_words;
    std::uint32_t stored;
    std::uint32_t invocations;
  };
  // A missing or short data section reads as zero, and 0 XOR 1 gives the default of 1. Stored 1
  // reads as 0 and stored 2 as 3.
  const Case cases[] = {
      {"no data section", 0, 0, 1}, {"a data section that ends before byte 8", 1, 0, 1},
      {"zero stored", 2, 0, 1},     {"one stored", 2, 1, 0},
      {"two stored", 2, 2, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const Bytes bytes = host_exchange_with_call(test.data_words, test.stored);
    // The bytes are viewed as whole 8-byte words, the unit FlatArrayMessageReader takes.
    capnp::FlatArrayMessageReader message(
        kj::arrayPtr(reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / 8));
    const auto reader = message.getRoot<application_capnp::HostExchange>();
    detail::RecordBudget budget(bytes.size(), ReadOptions{});
    HostExchange host_exchange;
    // The call goes through the package's own host-exchange conversion, so the XOR and the default
    // come from the code under test.
    const auto read = detail::convert_host_exchange_into(host_exchange, reader, budget);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(host_exchange.calls.size(), 1U);
    EXPECT_EQ(host_exchange.calls[0].invocations, test.invocations);
  }
}

}  // namespace
}  // namespace quv_package
