// The lengths the writers refuse, checked against a small limit so that no test needs the
// half-gigabyte records the real limit takes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/encoded_size.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package::detail {
namespace {

using testing_support::sample;

constexpr std::uint64_t limit = 16;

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
  Application application = sample();
  const Binding binding{.name = "b", .dtype = "u8", .shape = {1}, .slices = {{}}};
  application.inputs = {binding, binding};
  application.outputs = {binding};
  application.weights = {binding};
  application.host_exchange.pages = {{.index = 0, .size = 8}};
  application.host_exchange.attach_order = {0};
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
  application.compiler_version = std::string(limit - 1, 'v');
  application.tiles[0].segments[0].data.assign(limit, 1);
  application.inputs[0].shape.assign(limit, 1);
  application.tiles.resize(limit / 3);  // tile_image: 3 words
  EXPECT_TRUE(encoded_words(application, {.max_units = limit}).has_value());
}

TEST(EncodedSize, NamesTheFirstFieldThatIsTooLong) {
  using Edit = std::function<void(Application&)>;
  struct Case {
    Edit edit;
    std::string message;
  };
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
         a.profile_tiles[0].steps[1].metadata[0].value = std::string(limit, 'x');
       },
       "profile_tiles[0].steps[1].metadata[0].value is too long: 16 bytes, at most 15"},
      {[](Application& a) { a.profile_tiles[0].steps.push_back(step(2)); },
       "profile_tiles[0].steps is too long: 3 elements of 7 words, at most 16 words"},
      {[](Application& a) { a.debug_regions[0].name = std::string(limit, 'r'); },
       "debug_regions[0].name is too long: 16 bytes, at most 15"},
      {[](Application& a) {
         a.debug_symbols[0].name = std::string(limit, 's');
         a.debug_regions[0].name = std::string(limit, 'r');
       },
       "debug_symbols[0].name is too long: 16 bytes, at most 15"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    Application application = base();
    test.edit(application);
    const auto checked = encoded_words(application, {.max_units = limit});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), PackageError::Kind::Invalid);
    EXPECT_EQ(checked.error().invalid_message(), test.message);
  }
}

TEST(EncodedSize, ChecksReportStepsLikePackageSteps) {
  ProfileReport report{
      .clock_hz = 0,
      .tiles = {
          {.physical_tile = 0, .samples = {{.step = step(0), .start_cycle = 0, .end_cycle = 0}}}}};
  ASSERT_TRUE(encoded_words(report, {.max_units = limit}).has_value());
  report.tiles[0].samples[0].step.exchange_activities.resize(9);
  const auto checked = encoded_words(report, {.max_units = limit});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().invalid_message(),
            "tiles[0].samples[0].step.exchange_activities is too long: 9 elements of 2 words, at "
            "most 16 words");
}

// With a source's lengths, the records' own segment data is not looked at.
TEST(EncodedSize, TakesSegmentDataLengthsFromASource) {
  const Application application = base();
  Application records = application;
  std::vector<std::size_t> lengths;
  for (auto& tile : records.tiles) {
    for (auto& segment : tile.segments) {
      lengths.push_back(segment.data.size());
      segment.data.clear();
    }
  }
  const auto words = encoded_words(application, {.max_units = limit});
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(encoded_words(records, {.max_units = limit, .data_sizes = &lengths}).value_or(0),
            *words);
  lengths.back() = limit + 1;
  const auto checked = encoded_words(records, {.max_units = limit, .data_sizes = &lengths});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().invalid_message(),
            "tiles[" + std::to_string(records.tiles.size() - 1) + "].segments[" +
                std::to_string(records.tiles.back().segments.size() - 1) +
                "].data is too long: 17 bytes, at most 16");
}

}  // namespace
}  // namespace quv_package::detail
