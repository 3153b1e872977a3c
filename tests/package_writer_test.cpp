// The package writer: refusal before anything is written, appending to a sink, identical bytes for
// equal packages, and its log events.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/encoded_size.hpp"
#include "fixtures.hpp"
#include "log_capture.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::CapturedEvent;
using testing_support::full_package;
using testing_support::LogCapture;
using testing_support::sample;

TEST(PackageWriter, RefusesAnInvalidPackageWithoutTouchingTheSinkOrLogging) {
  LogCapture capture;
  Bytes sink{1, 2, 3};
  const auto written = Application().write(sink);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().debug_string(), "Invalid(\"application has no tiles\")");
  EXPECT_EQ(sink, (Bytes{1, 2, 3}));
  EXPECT_TRUE(capture.events().empty());
}

// Sinks whose ends lie at every alignment: the writers build in place behind a word-aligned end
// and on the heap behind any other, and either way a refusal must leave the sink as it was.
std::vector<Bytes> sinks_at_every_alignment() {
  std::vector<Bytes> sinks;
  for (std::uint8_t held = 0; held <= 8; ++held) {
    Bytes sink(held);
    for (std::uint8_t at = 0; at < held; ++at) sink[at] = static_cast<std::uint8_t>(0xa0 + at);
    sinks.push_back(std::move(sink));
  }
  return sinks;
}

// Writes with `write` into sinks at every alignment and expects the refusal `message` with every
// sink unchanged.
template <class Write>
void expect_refused_everywhere(Write&& write, const std::string& message) {
  for (const Bytes& before : sinks_at_every_alignment()) {
    SCOPED_TRACE(before.size());
    Bytes sink = before;
    const auto written = write(sink);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), PackageError::Kind::Invalid);
    EXPECT_EQ(written.error().invalid_message(), message);
    EXPECT_EQ(sink, before);
  }
}

// A way to spoil the full-featured package and the refusal it must meet.
struct Spoiled {
  std::function<void(Application&)> spoil;
  std::string message;
};

void expect_spoiled_refused(std::span<const Spoiled> cases) {
  for (const Spoiled& test : cases) {
    SCOPED_TRACE(test.message);
    Application application = full_package();
    test.spoil(application);
    expect_refused_everywhere([&](Bytes& sink) { return application.write(sink); }, test.message);
  }
}

// A text that is not UTF-8 would make a package no reader accepts; the writer refuses it instead.
// Texts are checked while the message is built, so the cases reach into every kind of record.
TEST(PackageWriter, RefusesATextThatIsNotUtf8) {
  const Spoiled cases[] = {
      {[](Application& a) { a.entry_points[0].name = "ok\xc3"; },
       "entry_points[0].name is not valid utf-8: invalid byte sequence at byte 2"},
      {[](Application& a) { a.compiler_version = "\xed\xa0\x80"; },
       "compiler_version is not valid utf-8: invalid byte sequence at byte 0"},
      {[](Application& a) { a.profile_tiles[0].steps[1].metadata[0].value = "LayoutR\xe9"; },
       "profile_tiles[0].steps[1].metadata[0].value is not valid utf-8: invalid byte sequence at "
       "byte 7"},
  };
  expect_spoiled_refused(cases);

  ProfileReport report{.clock_hz = 1,
                       .tiles = {{.physical_tile = 0, .samples = {{.step = {.kernel = "\xff"}}}}}};
  expect_refused_everywhere(
      [&](Bytes& sink) { return report.write(sink); },
      "tiles[0].samples[0].step.kernel is not valid utf-8: invalid byte sequence at byte 0");
}

// A C++ caller can put any number into an enumeration by a cast; every reader would refuse the
// file, so the writers refuse the record. A text that comes first in field order is named first.
TEST(PackageWriter, RefusesAKindOutsideItsEnumeration) {
  const Spoiled cases[] = {
      {[](Application& a) { a.profile_tiles[0].steps[1].kind = static_cast<StepKind>(40); },
       "profile_tiles[0].steps[1].kind is not a step kind: 40"},
      {[](Application& a) {
         a.profile_tiles[0].steps[3].exchange_activities[2].kind =
             static_cast<ExchangeActivityKind>(3);
       },
       "profile_tiles[0].steps[3].exchange_activities[2].kind is not an exchange activity kind: "
       "3"},
      {[](Application& a) {
         a.profile_tiles[0].steps[2].kind = static_cast<StepKind>(0xffff);
         a.profile_tiles[0].steps[2].operation = "\xc0";
       },
       "profile_tiles[0].steps[2].operation is not valid utf-8: invalid byte sequence at byte 0"},
  };
  expect_spoiled_refused(cases);

  ProfileReport report{.clock_hz = 1, .tiles = {{.physical_tile = 0, .samples = {{}, {}}}}};
  report.tiles[0].samples[1].step.kind = static_cast<StepKind>(4);
  expect_refused_everywhere([&](Bytes& sink) { return report.write(sink); },
                            "tiles[0].samples[1].step.kind is not a step kind: 4");
}

// The size the writer computes before building is the size of the message it builds: one segment
// of exactly those words, every one of them reached from the root.
TEST(PackageWriter, BuildsOneSegmentOfExactlyTheComputedSize) {
  Application empty_lists{.compiler_version = "", .tiles = {TileImage{}}};
  Application data_heavy = sample();
  for (std::uint32_t segment = 1; segment <= 3; ++segment) {
    data_heavy.tiles[0].segments.push_back(Segment{
        .address = 0x50000 + 0x10000 * segment,
        .memory_size = 0x4001 * segment,
        .data = std::vector<std::uint8_t>(0x4001 * segment, static_cast<std::uint8_t>(segment)),
        .flags = 0});
  }
  const std::pair<std::string, Application> packages[] = {
      {"sample", sample()},
      {"full-featured", full_package()},
      {"empty lists", empty_lists},
      {"data-heavy", data_heavy},
  };
  for (const auto& [name, application] : packages) {
    SCOPED_TRACE(name);
    const auto computed = detail::encoded_words(application);
    ASSERT_TRUE(computed.has_value()) << computed.error();
    Bytes bytes;
    const auto written = application.write(bytes);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(bytes.size(), 8 + 8 * *computed);
    EXPECT_EQ(testing_support::reachable_words(bytes), *computed);
    const auto read = Application::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, application);
  }
}

// Built in place or on the heap, a package gives the same bytes behind whatever the sink held.
TEST(PackageWriter, WritesTheSameBytesBehindEverySinkEnd) {
  Application application = full_package();
  application.tiles[1].segments[0].data.assign(0x3003, 0x77);
  application.tiles[1].segments[0].memory_size = 0x4000;
  Bytes alone;
  ASSERT_TRUE(application.write(alone).has_value());
  for (const Bytes& before : sinks_at_every_alignment()) {
    SCOPED_TRACE(before.size());
    Bytes sink = before;
    ASSERT_TRUE(application.write(sink).has_value());
    ASSERT_EQ(sink.size(), before.size() + alone.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), sink.begin()));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), sink.begin() + std::ssize(before)));
  }
}

TEST(PackageWriter, LogsTheTileCountBeforeWritingAndTheEndAfter) {
  LogCapture capture;
  Bytes sink;
  ASSERT_TRUE(full_package().write(sink).has_value());
  EXPECT_EQ(capture.events(),
            (std::vector<CapturedEvent>{
                {LogLevel::Info,
                 "quv_package",
                 "writing application package",
                 {{"tiles", std::uint64_t{2}}}},
                {LogLevel::Info, "quv_package", "application package written", {}}}));
}

// The write is announced only once it goes ahead: a refusal, whichever check makes it, logs
// nothing.
TEST(PackageWriter, LogsNothingForARefusedWrite) {
  Application invalid = full_package();
  invalid.tiles.clear();
  Application not_utf8 = full_package();
  not_utf8.inputs[0].name = "in\xff";
  const std::pair<std::string, Application> cases[] = {
      {"a broken rule", invalid},
      {"a text that is not UTF-8", not_utf8},
  };
  for (const auto& [label, application] : cases) {
    SCOPED_TRACE(label);
    LogCapture capture;
    Bytes sink;
    ASSERT_FALSE(application.write(sink).has_value());
    EXPECT_EQ(capture.events(), std::vector<CapturedEvent>{});
  }
}

TEST(PackageWriter, AppendsBehindWhatTheSinkHolds) {
  const Application application = full_package();
  Bytes alone;
  ASSERT_TRUE(application.write(alone).has_value());
  Bytes sink{0xaa, 0xbb, 0xcc};
  ASSERT_TRUE(application.write(sink).has_value());
  ASSERT_EQ(sink.size(), 3 + alone.size());
  EXPECT_EQ(Bytes(sink.begin(), sink.begin() + 3), (Bytes{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(Bytes(sink.begin() + 3, sink.end()), alone);
  const auto read = Application::read(std::span(sink).subspan(3));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, application);
}

TEST(PackageWriter, WritesEqualPackagesAsIdenticalBytes) {
  const Application application = full_package();
  Bytes sink;
  ASSERT_TRUE(application.write(sink).has_value());
  const std::size_t first = sink.size();
  ASSERT_TRUE(full_package().write(sink).has_value());
  ASSERT_EQ(sink.size(), 2 * first);
  EXPECT_EQ(framed_message_size(sink), first);
  EXPECT_EQ(Bytes(sink.begin(), sink.begin() + static_cast<long>(first)),
            Bytes(sink.begin() + static_cast<long>(first), sink.end()));
}

// Supplies the segment data of `records` as the writer asks for it, and notes each request.
class RecordedSource final : public SegmentSource {
 public:
  explicit RecordedSource(const Application& records) : records_(records) {}

  [[nodiscard]] std::size_t size(std::size_t tile, std::size_t segment) const override {
    return records_.tiles[tile].segments[segment].data.size();
  }
  [[nodiscard]] std::expected<void, PackageError> fill(std::size_t tile, std::size_t segment,
                                                       std::span<std::uint8_t> data) override {
    fills.emplace_back(tile, segment);
    if (fills.size() == fail_at) return std::unexpected(PackageError::invalid("no data here"));
    const auto& bytes = records_.tiles[tile].segments[segment].data;
    EXPECT_EQ(data.size(), bytes.size());
    std::ranges::copy(bytes, data.begin());
    return {};
  }

  std::vector<std::pair<std::size_t, std::size_t>> fills;
  std::size_t fail_at = 0;  // the request, counted from 1, that fails; 0: none

 private:
  const Application& records_;
};

// `application` with every segment's data taken out.
Application without_data(Application application) {
  for (auto& tile : application.tiles) {
    for (auto& segment : tile.segments) segment.data.clear();
  }
  return application;
}

// Built in place or on the heap, data from a source gives the bytes of the records holding it,
// each segment filled once, in order.
TEST(PackageWriter, WritesSegmentDataFromASourceAsFromTheRecords) {
  Application application = full_package();
  application.tiles[1].segments.push_back(
      {.address = 0x60000, .memory_size = 0x10, .data = {}, .flags = 0});
  application.tiles[1].segments[0].data.assign(0x3003, 0x77);
  application.tiles[1].segments[0].memory_size = 0x4000;
  const Application records = without_data(application);
  for (const Bytes& before : sinks_at_every_alignment()) {
    SCOPED_TRACE(before.size());
    Bytes expected = before;
    ASSERT_TRUE(application.write(expected).has_value());
    Bytes sink = before;
    RecordedSource source(application);
    ASSERT_TRUE(records.write(sink, source).has_value());
    EXPECT_EQ(sink, expected);
    std::vector<std::pair<std::size_t, std::size_t>> every_segment;
    for (std::size_t t = 0; t < application.tiles.size(); ++t) {
      for (std::size_t s = 0; s < application.tiles[t].segments.size(); ++s) {
        every_segment.emplace_back(t, s);
      }
    }
    EXPECT_EQ(source.fills, every_segment);
  }
}

TEST(PackageWriter, RefusesThroughASourceAsThroughTheRecords) {
  // The validator sees the lengths the source gives.
  Application too_much = full_package();
  too_much.tiles[0].segments[0].data.assign(9, 1);
  const Application records = without_data(too_much);
  RecordedSource source(too_much);
  expect_refused_everywhere(
      [&](Bytes& sink) { return records.write(sink, source); },
      "invalid segment on tile 0: address=0x4c000 end=0x4c008 memory_size=8 data_size=9");
  EXPECT_TRUE(source.fills.empty());

  Application bad_text = full_package();
  bad_text.debug_symbols[0].name = "\xff";
  RecordedSource text_source(bad_text);
  expect_refused_everywhere(
      [&](Bytes& sink) { return without_data(bad_text).write(sink, text_source); },
      "debug_symbols[0].name is not valid utf-8: invalid byte sequence at byte 0");

  const Application application = full_package();
  RecordedSource holding(application);
  expect_refused_everywhere(
      [&](Bytes& sink) { return application.write(sink, holding); },
      "tiles[0].segments[0].data holds data, but the segment source supplies it");
}

// A source's error ends the write, in place or on the heap, with the sink as it was.
TEST(PackageWriter, ReturnsTheSourcesErrorWithTheSinkUnchanged) {
  const Application application = full_package();
  const Application records = without_data(application);
  for (const std::size_t fail_at : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(fail_at);
    RecordedSource source(application);
    source.fail_at = fail_at;
    expect_refused_everywhere(
        [&](Bytes& sink) {
          source.fills.clear();
          return records.write(sink, source);
        },
        "no data here");
    EXPECT_EQ(source.fills.size(), fail_at);
  }
}

}  // namespace
}  // namespace quv_package
