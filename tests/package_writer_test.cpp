// The package writer: refusal before anything is written, appending to a sink, identical bytes for
// equal packages, and its log events.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "log_capture.hpp"
#include "quv_package/quv_package.hpp"
#include "scenario.hpp"

namespace quv_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using selfcheck::sample;
using testing_support::CapturedEvent;
using testing_support::full_package;
using testing_support::LogCapture;

TEST(PackageWriter, RefusesAnInvalidPackageWithoutTouchingTheSinkOrLogging) {
  LogCapture capture;
  Bytes sink{1, 2, 3};
  const auto written = Application().write(sink);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().debug_string(), "Invalid(\"application has no tiles\")");
  EXPECT_EQ(sink, (Bytes{1, 2, 3}));
  EXPECT_TRUE(capture.events().empty());
}

// A text that is not UTF-8 would make a package no reader accepts; the writer refuses it instead.
// Texts are checked while the message is built, so the cases reach into every kind of record.
TEST(PackageWriter, RefusesATextThatIsNotUtf8) {
  struct Case {
    std::function<void(Application&)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {[](Application& a) { a.entry_points[0].name = "ok\xc3"; },
       "entry_points[0].name is not valid utf-8: invalid byte sequence at byte 2"},
      {[](Application& a) { a.compiler_version = "\xed\xa0\x80"; },
       "compiler_version is not valid utf-8: invalid byte sequence at byte 0"},
      {[](Application& a) { a.profile_tiles[0].steps[1].metadata[0].value = "LayoutR\xe9"; },
       "profile_tiles[0].steps[1].metadata[0].value is not valid utf-8: invalid byte sequence at "
       "byte 7"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    Application application = full_package();
    test.spoil(application);
    Bytes sink{7};
    const auto written = application.write(sink);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().invalid_message(), test.message);
    EXPECT_EQ(sink, (Bytes{7}));
  }

  Bytes sink{7};
  ProfileReport report{.clock_hz = 1,
                       .tiles = {{.physical_tile = 0, .samples = {{.step = {.kernel = "\xff"}}}}}};
  const auto report_written = report.write(sink);
  ASSERT_FALSE(report_written.has_value());
  EXPECT_EQ(report_written.error().invalid_message(),
            "tiles[0].samples[0].step.kernel is not valid utf-8: invalid byte sequence at byte 0");
  EXPECT_EQ(sink, (Bytes{7}));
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

}  // namespace
}  // namespace quv_package
