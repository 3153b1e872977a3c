// The lengths the writers refuse, checked against a small limit so that no test needs the
// half-gigabyte records the real limit takes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "codec/encoded_size.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package::detail {
namespace {

using testing_support::sample;

// Each length is counted in its own unit, as the messages show: bytes for data and text, elements
// for lists of numbers, words for lists of structs. A text gets at most limit - 1 = 15 bytes, as
// its encoded form also holds a terminating NUL byte.
constexpr std::uint64_t limit = 16;

// Each step holds one metadata entry, so that a metadata path can be reached, and takes its own
// local index, so that steps added to a tile differ.
ProfileStep step(std::uint32_t local_index) {
  return ProfileStep{.local_index = local_index,
                     .phase = 0,
                     .epoch = 0,
                     .operation = "",
                     .kind = StepKind::Compute,
                     .kernel = "",
                     .metadata = {{.name = "n", .value = "v"}},
                     .exchange_activities = {},
                     .exchange_event_cycles = 0};
}

// The sample plus one of everything that has a length, each well within the limit.
Application base() {
  // Most lists hold one element and inputs and steps hold two, so an edit can reach index 0 or 1
  // and the message must show the right index, as in inputs[1].dtype.
  Application application = sample();
  const Binding binding{.name = "b", .dtype = "u8", .shape = {1}, .slices = {{}}};
  application.inputs = {binding, binding};
  application.outputs = {binding};
  application.weights = {binding};
  application.host_exchange.pages = {{.index = 0, .size = 8}};
  application.host_exchange.attach_order = {0};
  // Each list of a call holds one element, so each can be grown past the limit on its own.
  application.host_exchange.calls = {HostCall{.name = "c",
                                              .command = 0,
                                              .phases = 0,
                                              .inputs = {{}},
                                              .outputs = {{}},
                                              .invocations = 1,
                                              .input_batch_ends = {1},
                                              .output_batch_ends = {1}}};
  application.entry_points = {{.name = "e", .command = 0, .external_syncs = 0}};
  application.device_config_writes = {{.offset = 0, .value = 0}};
  application.profile_tiles = {{.physical_tile = 0, .steps = {step(0), step(1)}}};
  application.debug_symbols = {{.name = "s", .address = 0}};
  application.debug_regions = {{.physical_tile = 0, .address = 0, .size = 1, .name = "r"}};
  return application;
}

TEST(EncodedSize, AcceptsRecordsAtTheLimit) {
  Application application = base();
  // Every field sits exactly at its limit: 15 text bytes, 16 data bytes, 16 shape elements.
  application.compiler_version = std::string(limit - 1, 'v');
  application.tiles[0].segments[0].data.assign(limit, 1);
  application.inputs[0].shape.assign(limit, 1);
  // 16 / 3 is 5 in integer division, and 5 tiles of 3 words make 15 words, within 16; the next
  // test's 6 tiles make 18.
  application.tiles.resize(limit / 3);  // tile_image: 3 words
  EXPECT_TRUE(encoded_words(application, {.max_units = limit}).has_value());
}

TEST(EncodedSize, NamesTheFirstFieldThatIsTooLong) {
  using Edit = std::function<void(Application&)>;
  struct Case {
    Edit edit;
    std::string message;
  };
  // The messages give each struct's size in words: tile and slice 3, call and step 7, call output
  // 4, config write 1. For example, 3 calls take 21 words, over 16, while the base's single call
  // takes 7; 2 steps take 14 and fit, 3 take 21.
  const Case cases[] = {
      {[](Application& a) { a.compiler_version = std::string(limit, 'v'); },
       "compiler_version is too long: 16 bytes, at most 15"},
      {[](Application& a) { a.tiles.resize(6); },
       "tiles is too long: 6 elements of 3 words, at most 16 words"},
      {[](Application& a) { a.tiles[0].segments[0].data.assign(limit + 1, 0); },
       "tiles[0].segments[0].data is too long: 17 bytes, at most 16"},
      {[](Application& a) { a.inputs[1].dtype = std::string(limit, 'd'); },
       "inputs[1].dtype is too long: 16 bytes, at most 15"},
      {[](Application& a) { a.outputs[0].shape.assign(limit + 1, 1); },
       "outputs[0].shape is too long: 17 elements, at most 16"},
      {[](Application& a) { a.weights[0].slices.resize(6); },
       "weights[0].slices is too long: 6 elements of 3 words, at most 16 words"},
      {[](Application& a) { a.host_exchange.attach_order.assign(limit + 1, 0); },
       "host_exchange.attach_order is too long: 17 elements, at most 16"},
      {[](Application& a) { a.host_exchange.calls.resize(3); },
       "host_exchange.calls is too long: 3 elements of 7 words, at most 16 words"},
      {[](Application& a) { a.host_exchange.calls[0].outputs.resize(5); },
       "host_exchange.calls[0].outputs is too long: 5 elements of 4 words, at most 16 words"},
      {[](Application& a) { a.host_exchange.calls[0].output_batch_ends.assign(limit + 1, 1); },
       "host_exchange.calls[0].output_batch_ends is too long: 17 elements, at most 16"},
      {[](Application& a) { a.entry_points[0].name = std::string(limit, 'e'); },
       "entry_points[0].name is too long: 16 bytes, at most 15"},
      {[](Application& a) { a.device_config_writes.resize(limit + 1); },
       "device_config_writes is too long: 17 elements of 1 words, at most 16 words"},
      {[](Application& a) {
         // A text nested four lists deep, in the base's second step, checks that the path names
         // each index on the way.
         a.profile_tiles[0].steps[1].metadata[0].value = std::string(limit, 'x');
       },
       "profile_tiles[0].steps[1].metadata[0].value is too long: 16 bytes, at most 15"},
      {[](Application& a) { a.profile_tiles[0].steps.push_back(step(2)); },
       "profile_tiles[0].steps is too long: 3 elements of 7 words, at most 16 words"},
      {[](Application& a) { a.debug_regions[0].name = std::string(limit, 'r'); },
       "debug_regions[0].name is too long: 16 bytes, at most 15"},
      {[](Application& a) {
         // Both names are too long, yet only debug_symbols is named: the walk checks debug_symbols
         // before debug_regions and stops at the first failure.
         a.debug_symbols[0].name = std::string(limit, 's');
         a.debug_regions[0].name = std::string(limit, 'r');
       },
       "debug_symbols[0].name is too long: 16 bytes, at most 15"},
  };
  // Each case starts from a fresh base, so only its own edit can fail; a case that wrongly passes
  // stops the test at the ASSERT.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    Application application = base();
    test.edit(application);
    const auto checked = encoded_words(application, {.max_units = limit});
    ASSERT_FALSE(checked.has_value());
    // A length over the limit is reported as Invalid, not as an Io or other kind of error.
    EXPECT_EQ(checked.error().kind(), PackageError::Kind::Invalid);
    EXPECT_EQ(checked.error().invalid_message(), test.message);
  }
}

TEST(EncodedSize, ChecksReportStepsLikePackageSteps) {
  // A report's steps are checked under the path tiles[0].samples[0].step.
  ProfileReport report{
      .clock_hz = 0,
      .tiles = {
          {.physical_tile = 0, .samples = {{.step = step(0), .start_cycle = 0, .end_cycle = 0}}}}};
  // The report must fit before the edit, so the failure below comes only from the resized list.
  ASSERT_TRUE(encoded_words(report, {.max_units = limit}).has_value());
  // 9 activities of 2 words are 18 words, over 16; 8 would be exactly 16 and still fit.
  report.tiles[0].samples[0].step.exchange_activities.resize(9);
  const auto checked = encoded_words(report, {.max_units = limit});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().invalid_message(),
            "tiles[0].samples[0].step.exchange_activities is too long: 9 elements of 2 words, at "
            "most 16 words");
}

// Every enumerant is accepted and the first number past the last is refused, for both kinds.
TEST(EncodedSize, AcceptsEveryEnumerantAndRefusesTheNextNumber) {
  // Every pairing of a step kind with an activity kind is tried on the base's second step;
  // resize(1) gives that step one activity to vary.
  for (const auto& enumerant : Describe<StepKind>::enumerants) {
    Application application = base();
    application.profile_tiles[0].steps[1].kind = enumerant.value;
    application.profile_tiles[0].steps[1].exchange_activities.resize(1);
    for (const auto& activity : Describe<ExchangeActivityKind>::enumerants) {
      SCOPED_TRACE(std::string(enumerant.name) + " " + std::string(activity.name));
      application.profile_tiles[0].steps[1].exchange_activities[0].kind = activity.value;
      EXPECT_TRUE(encoded_words(application, {.max_units = limit}).has_value());
    }
  }
  struct Case {
    std::function<void(ProfileStep&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {[](ProfileStep& s) {
         // The number just past the enumerants, counting from 0; the message shows 4, so StepKind
         // has four enumerants.
         s.kind = static_cast<StepKind>(Describe<StepKind>::enumerants.size());
       },
       "profile_tiles[0].steps[1].kind is not a step kind: 4"},
      {[](ProfileStep& s) { s.kind = static_cast<StepKind>(0xffff); },
       "profile_tiles[0].steps[1].kind is not a step kind: 65535"},
      {[](ProfileStep& s) {
         s.exchange_activities.resize(1);
         // The same check for activity kinds, whose first number past the last is 3.
         s.exchange_activities[0].kind =
             static_cast<ExchangeActivityKind>(Describe<ExchangeActivityKind>::enumerants.size());
       },
       "profile_tiles[0].steps[1].exchange_activities[0].kind is not an exchange activity kind: "
       "3"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    Application application = base();
    test.edit(application.profile_tiles[0].steps[1]);
    const auto checked = encoded_words(application, {.max_units = limit});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().invalid_message(), test.message);
  }
}

// With UTF-8 checked, every text goes through the full check, which still ends at the same length
// and gives the same words.
TEST(EncodedSize, ChecksTextsUpToTheSameLengthWithUtf8Checked) {
  // `.texts = true` adds the UTF-8 check to the length check.
  Application application = base();
  application.debug_symbols[0].name = std::string(limit - 1, 's');
  const auto unchecked = encoded_words(application, {.max_units = limit});
  ASSERT_TRUE(unchecked.has_value());
  // On a failure value_or(0) gives 0, which differs from the unchecked count and so fails the
  // comparison.
  EXPECT_EQ(encoded_words(application, {.texts = true, .max_units = limit}).value_or(0),
            *unchecked);

  // 16 bytes are still refused, with the same message as without the UTF-8 check.
  application.debug_symbols[0].name = std::string(limit, 's');
  const auto too_long = encoded_words(application, {.texts = true, .max_units = limit});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().invalid_message(),
            "debug_symbols[0].name is too long: 16 bytes, at most 15");

  // 0xff never appears in valid UTF-8, so the check stops at byte 1; without `.texts` only the
  // length is checked and the name is accepted.
  application.debug_symbols[0].name = "s\xff";
  EXPECT_TRUE(encoded_words(application, {.max_units = limit}).has_value());
  const auto invalid = encoded_words(application, {.texts = true, .max_units = limit});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().invalid_message(),
            "debug_symbols[0].name is not valid utf-8: invalid byte sequence at byte 1");
}

// With a layout's lengths, the records' own segment data is not looked at.
TEST(EncodedSize, TakesSegmentDataLengthsFromALayout) {
  const Application application = base();
  // `records` keeps every field but with its segment data emptied, so any data length counted from
  // it must come from the layout.
  Application records = application;
  for (auto& tile : records.tiles) {
    for (auto& segment : tile.segments) segment.data.clear();
  }
  std::vector<SegmentView> views;
  // Views are listed tile by tile and, within a tile, segment by segment, the same flat order the
  // layout is indexed in.
  for (const auto& tile : application.tiles) {
    for (const auto& segment : tile.segments) {
      views.push_back({.address = segment.address,
                       .memory_size = segment.memory_size,
                       .data = segment.data,
                       .flags = segment.flags});
    }
  }
  const auto words = encoded_words(application, {.max_units = limit});
  ASSERT_TRUE(words.has_value());
  auto lengths = SegmentLayout::of_views(records, views);
  // With lengths from the views, the emptied records give the same word count as the full
  // application.
  EXPECT_EQ(encoded_words(records, {.max_units = limit, .segments = &lengths}).value_or(0), *words);
  const std::size_t last_tile = records.tiles.size() - 1;
  const std::size_t last_segment = records.tiles.back().segments.size() - 1;
  const std::vector<std::uint8_t> longer(limit + 1);
  // Only the last view grows, to 17 bytes; the error names the last tile and segment, which shows
  // views are matched to segments in order.
  views.back().data = longer;
  auto too_long = SegmentLayout::of_views(records, views);
  const auto checked = encoded_words(records, {.max_units = limit, .segments = &too_long});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().invalid_message(), "tiles[" + std::to_string(last_tile) +
                                                   "].segments[" + std::to_string(last_segment) +
                                                   "].data is too long: 17 bytes, at most 16");
}

// The walk records each segment's data at the word where the writer's builder put it, which is
// what lets the writer place the data before it builds.
TEST(EncodedSize, RecordsWhereTheWriterPutsEachSegmentsData) {
  Application application = sample();
  // A text over a word long comes before the tiles in the message and moves every later data block
  // further in.
  application.compiler_version = "a compiler version longer than a word";
  auto& first = application.tiles[0].segments;
  // An empty segment and a 13-byte one (two words once padded) are added; copying the tile gives
  // the same mix a second time at other positions.
  first.push_back({.address = 0x50000, .memory_size = 0x100, .data = {}, .flags = 0});
  first.push_back({.address = 0x60000,
                   .memory_size = 0x100,
                   .data = std::vector<std::uint8_t>(13, 7),
                   .flags = 0});
  TileImage second = application.tiles[0];
  second.physical_tile = 1;
  application.tiles.push_back(second);
  auto layout = SegmentLayout::of_records(application);
  // The walk fills in each segment's word position within the layout; no limit is given, so the
  // default applies.
  ASSERT_TRUE(encoded_words(application, {.segments = &layout}).has_value());

  std::vector<std::uint8_t> bytes;
  const auto written = application.write(bytes);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // The one-segment stream table is 4 bytes of count and 4 bytes of segment size, after which the
  // single segment's words begin.
  constexpr std::size_t table_bytes = 8;  // one segment
  const kj::ArrayPtr<const capnp::word> message(
      reinterpret_cast<const capnp::word*>(bytes.data() + table_bytes),
      (bytes.size() - table_bytes) / sizeof(capnp::word));
  capnp::SegmentArrayMessageReader reader(kj::arrayPtr(&message, 1));
  const auto tiles = reader.getRoot<application_capnp::Application>().getTiles();
  std::size_t index = 0;
  std::size_t with_data = 0;
  for (std::size_t t = 0; t < application.tiles.size(); ++t) {
    const auto segments = tiles[static_cast<unsigned>(t)].getSegments();
    for (std::size_t s = 0; s < application.tiles[t].segments.size(); ++s, ++index) {
      const auto data = segments[static_cast<unsigned>(s)].getData();
      EXPECT_EQ(layout.length(index), data.size());
      if (data.size() == 0) continue;  // an empty list points nowhere in particular
      ++with_data;
      // The data's position in words from the start of the segment, which must equal the word the
      // walk recorded.
      const auto at = reinterpret_cast<const capnp::word*>(data.begin()) - message.begin();
      EXPECT_EQ(layout.word(index), static_cast<std::uint64_t>(at)) << t << ' ' << s;
    }
  }
  // Every segment of every tile was visited once, so the flat index ends at the layout's count.
  EXPECT_EQ(index, layout.count());
  // Each of the two tiles holds a 13-byte segment, so at least two positions were really compared.
  EXPECT_GE(with_data, 2U);
}

}  // namespace
}  // namespace quv_package::detail
