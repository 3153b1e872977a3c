// Appending one framed message to a byte vector: built in place behind a word-aligned end, on the
// heap behind any other, the same bytes either way, and nothing left behind unless committed.
#include <cstdint>
#include <span>
#include <vector>

#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/exception.h>

#include "framing/message_writer.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/format.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/profile_records.hpp"

namespace quv_package::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace app = application_capnp;
namespace prof = profile_capnp;

// A profile root (3 words) with an empty tile list (its tag word), behind the root pointer.
constexpr std::uint64_t report_words = 5;

void build_report(MessageWriter& writer, std::uint64_t clock_hz) {
  auto root = writer.builder().initRoot<prof::Profile>();
  root.setSchemaVersion(profile_schema_version);
  root.setClockHz(clock_hz);
  root.initTiles(0);
}

Bytes holding(std::size_t count) {
  Bytes sink;
  for (std::size_t at = 0; at < count; ++at) sink.push_back(static_cast<std::uint8_t>(0xa0 + at));
  return sink;
}

TEST(MessageWriter, BuildsInPlaceBehindAWordAlignedEndAndTheSameBytesOnTheHeap) {
  Bytes alone;
  {
    MessageWriter writer(alone, report_words);
    ASSERT_TRUE(writer.in_place());
    build_report(writer, 77);
    writer.commit();
  }
  ASSERT_EQ(alone.size(), 8 + 8 * report_words);
  EXPECT_EQ(Bytes(alone.begin(), alone.begin() + 8), (Bytes{0, 0, 0, 0, 5, 0, 0, 0}));
  const auto read = ProfileReport::read(alone);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->clock_hz, 77U);

  for (std::size_t held = 1; held <= 16; ++held) {
    SCOPED_TRACE(held);
    const Bytes before = holding(held);
    Bytes sink = before;
    {
      MessageWriter writer(sink, report_words);
      // A growing vector gets a new, aligned block, so only the count held decides.
      EXPECT_EQ(writer.in_place(), held % 8 == 0);
      build_report(writer, 77);
      writer.commit();
    }
    EXPECT_EQ(Bytes(sink.begin(), sink.begin() + std::ssize(before)), before);
    EXPECT_EQ(Bytes(sink.begin() + std::ssize(before), sink.end()), alone);
  }
}

TEST(MessageWriter, TakesEverythingBackUnlessCommitted) {
  for (const std::size_t held : {0U, 3U, 8U}) {
    SCOPED_TRACE(held);
    const Bytes before = holding(held);
    Bytes sink = before;
    {
      MessageWriter writer(sink, report_words);
      build_report(writer, 1);
    }
    EXPECT_EQ(sink, before);
  }
}

TEST(MessageWriter, RefusesAMessageOfAnotherSizeThanAnnounced) {
  for (const std::uint64_t announced : {report_words - 1, report_words + 1}) {
    SCOPED_TRACE(announced);
    Bytes sink{1, 2, 3, 4, 5, 6, 7, 8};
    {
      MessageWriter writer(sink, announced);
      ASSERT_TRUE(writer.in_place());
      EXPECT_THROW(
          {
            build_report(writer, 1);
            writer.commit();
          },
          kj::Exception);
    }
    EXPECT_EQ(sink, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

// Bytes placed before the build are where the builder allocates them, padded with zeros to a
// word, and the builder does not copy them again.
TEST(MessageWriter, PlacesBytesWhereTheBuilderFindsThem) {
  const Bytes data{1, 2, 3, 4, 5};
  constexpr std::uint64_t segment_words = 3;  // 2 data words and 1 pointer
  Bytes sink;
  {
    MessageWriter writer(sink, 1 + segment_words + 1);
    ASSERT_TRUE(writer.in_place());
    writer.zero_words_until(1 + segment_words);
    const std::uint8_t* const placed = writer.append_bytes(data);
    auto root = writer.builder().initRoot<app::Segment>();
    root.setAddress(9);
    EXPECT_EQ(root.initData(5).begin(), placed);
    writer.commit();
  }
  ASSERT_EQ(sink.size(), 8 + 8 * 5U);
  EXPECT_EQ(Bytes(sink.end() - 8, sink.end()), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(sink.data()),
                                              sink.size() / sizeof(capnp::word));
  capnp::FlatArrayMessageReader reader(words);
  const auto segment = reader.getRoot<app::Segment>();
  EXPECT_EQ(segment.getAddress(), 9U);
  const auto read = segment.getData();
  EXPECT_EQ(Bytes(read.begin(), read.end()), data);
}

TEST(MessageWriter, RefusesBytesBeyondTheAnnouncedMessage) {
  Bytes sink;
  MessageWriter writer(sink, 2);
  writer.zero_words_until(1);
  EXPECT_THROW(writer.zero_words_until(3), kj::Exception);
  EXPECT_THROW(writer.zero_words_until(0), kj::Exception);  // behind what was written
  EXPECT_THROW(static_cast<void>(writer.append_bytes(Bytes(9))), kj::Exception);
  EXPECT_EQ(sink.size(), 16U);
}

}  // namespace
}  // namespace quv_package::detail
