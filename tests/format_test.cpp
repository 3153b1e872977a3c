// The stream framing shared by both formats: segment tables, truncation, alignment, and the reader
// options.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using testing_support::full_package;
using testing_support::sample;
using testing_support::written;

// Writes little-endian, low byte first: 1 becomes 01 00 00 00, and 0xFFFFFFFF becomes four 0xff
// bytes.
void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Reads back what append_u32 writes. It does no bounds check, so callers first assert that the
// vector is long enough.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (unsigned byte = 0; byte < 4; ++byte) {
    value |= std::uint32_t{bytes[offset + byte]} << (8 * byte);
  }
  return value;
}

// A segment table of `words.size()` segments with the given sizes, padded, and `body` bytes after
// it.
std::vector<std::uint8_t> segment_table(const std::vector<std::uint32_t>& words,
                                        std::size_t body_bytes) {
  std::vector<std::uint8_t> bytes;
  // The count word holds the number of segments minus one, so at least one size is needed. A table
  // of 512 zero sizes writes 511.
  append_u32(bytes, static_cast<std::uint32_t>(words.size() - 1));
  for (const std::uint32_t size : words) append_u32(bytes, size);
  // The count and the sizes make 1 + n four-byte words; an even n leaves an odd number, padded to
  // a whole 8-byte word. Two segments take 4 + 8 = 12 bytes, padded to 16; one segment takes
  // exactly 8.
  if (words.size() % 2 == 0) append_u32(bytes, 0);
  // The body is zero bytes whose length is independent of the announced sizes, so a table can
  // announce more than follows.
  bytes.resize(bytes.size() + body_bytes);
  return bytes;
}

// Checks that the framing check and both readers refuse with the same description, so a framing
// fault reads alike whichever entry point meets it.
void expect_capnp_failure(std::span<const std::uint8_t> bytes, const std::string& description) {
  const auto size = framed_message_size(bytes);
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().kind(), PackageError::Kind::Capnp);
  EXPECT_EQ(size.error().capnp_error()->description, description);
  const auto application = Application::read(bytes);
  ASSERT_FALSE(application.has_value());
  EXPECT_EQ(application.error().capnp_error()->description, description);
  const auto report = ProfileReport::read(bytes);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().capnp_error()->description, description);
}

TEST(ReaderOptions, SwitchTheTraversalLimitOffAndKeepTheNestingLimit) {
  const capnp::ReaderOptions options = capnp_reader_options();
  // The traversal limit is switched off by setting it to the largest value, while nesting stays
  // bounded at 64.
  EXPECT_EQ(options.traversalLimitInWords, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(options.nestingLimit, 64);
}

TEST(RecordBound, GrowsWithTheMessageAndTheAllowanceAndSaturates) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t message_bytes;
    std::size_t allowance;
    std::size_t bound;
  };
  // The bound is 20 bytes per message byte plus 65536 plus the allowance, saturating instead of
  // wrapping. For 1000 bytes with no allowance that is 20000 + 65536. For most / 20, twenty times
  // it is most − 15, and adding 65536 would overflow, so the bound is most.
  for (const auto& [message_bytes, allowance, bound] : std::vector<Case>{
           {0, 268435456, 65536 + 268435456},
           {1000, 268435456, 20000 + 65536 + 268435456},
           {1000, 0, 20000 + 65536},
           {1000, most, most},
           {most / 20, 0, most},
       }) {
    SCOPED_TRACE(message_bytes);
    EXPECT_EQ(record_bytes_bound(message_bytes, ReadOptions{.amplified_record_bytes = allowance}),
              bound);
  }
  // 268435456 is 2^28 bytes, 256 MiB.
  EXPECT_EQ(ReadOptions{}.amplified_record_bytes, 268435456U);
}

TEST(Framing, RefusesMalformedSegmentTablesBeforeReadingAnySegment) {
  struct Case {
    std::string label;
    std::vector<std::uint8_t> bytes;
    std::string description;
  };
  std::vector<std::uint8_t> no_segments;
  // A count word of 0xFFFFFFFF plus one wraps to zero segments, which the range check refuses.
  append_u32(no_segments, 0xFFFFFFFF);
  append_u32(no_segments, 0);
  std::vector<std::uint8_t> huge = segment_table({0x10000000, 0xFFFFFFFF}, 0);
  // Computed in 64 bits so the announced length of the two sizes does not wrap.
  const std::uint64_t huge_bytes = 16 + 8 * (std::uint64_t{0x10000000} + 0xFFFFFFFF);
  // The checks come in order: the count, then the count's range, then the table's length, then the
  // segments. Three bytes cannot show the count yet, so only "at least 8" can be said; the second
  // sized segment needs 8 + 2 × 8 = 24 bytes.
  const Case cases[] = {
      {"empty input", {}, "the input is empty"},
      {"three bytes",
       {0, 0, 0},
       "message ends inside its segment table: 3 of at least 8 bytes present"},
      {"512 segments", segment_table(std::vector<std::uint32_t>(512, 0), 8),
       "segment table announces 512 segments; a message has 1 to 511"},
      {"0xffffffff announces zero segments", no_segments,
       "segment table announces 0 segments; a message has 1 to 511"},
      {"table cut after the count",
       {0, 0, 0, 0},
       "message ends inside its segment table: 4 of 8 bytes present"},
      {"two-segment table cut before its padding",
       std::vector<std::uint8_t>(huge.begin(), huge.begin() + 12),
       "message ends inside its segment table: 12 of 16 bytes present"},
      {"16 bytes announcing a 2 GiB and a 32 GiB segment", huge,
       "message ends inside its segments: 16 of " + std::to_string(huge_bytes) + " bytes present"},
      {"segment cut short", segment_table({2}, 8),
       "message ends inside its segments: 16 of 24 bytes present"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    expect_capnp_failure(test.bytes, test.description);
  }
}

TEST(Framing, Accepts511SegmentsAsFarAsTheTableGoes) {
  // 511 segments: a 2048-byte table without padding, a first segment holding one null root
  // pointer and 510 empty segments. The readers get past the framing to the root.
  std::vector<std::uint32_t> sizes(511, 0);
  // One word of zeros in the first segment is a null root pointer, and the 8 body bytes supply it.
  sizes.front() = 1;
  const std::vector<std::uint8_t> bytes = segment_table(sizes, 8);
  // 4 count bytes and 511 × 4 size bytes make exactly 2048; an odd segment count needs no padding.
  ASSERT_EQ(bytes.size(), 2048U + 8U);
  const auto size = framed_message_size(bytes);
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(*size, bytes.size());

  const auto application = Application::read(bytes);
  ASSERT_FALSE(application.has_value());
  // A null root reads as a struct of all default values. The package reader refuses its header,
  // and the report reader sees version 0.
  EXPECT_EQ(application.error().invalid_message(), "incompatible package header");
  const auto report = ProfileReport::read(bytes);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().invalid_message(), "unsupported profile schema version 0");
}

TEST(Framing, EveryProperPrefixOfAPackageIsRefused) {
  const std::vector<std::uint8_t> bytes = written(full_package());
  // The empty prefix gets its own message; every longer prefix up to the full size ends inside the
  // table or the segments.
  EXPECT_EQ(Application::read(std::span(bytes).first(0)).error().message(), "the input is empty");
  for (std::size_t length = 1; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const auto read = Application::read(std::span(bytes).first(length));
    ASSERT_FALSE(read.has_value());
    ASSERT_EQ(read.error().kind(), PackageError::Kind::Capnp);
    EXPECT_TRUE(read.error().capnp_error()->description.starts_with("message ends inside its"))
        << read.error();
  }
}

TEST(Framing, BytesWantedGrowFromTheCountToTheTableToTheWholeMessage) {
  const std::vector<std::uint8_t> two_segments = segment_table({3, 2}, 40);
  const std::vector<std::uint8_t> refused = segment_table(std::vector<std::uint32_t>(512, 0), 0);
  struct Case {
    const char* label;
    std::span<const std::uint8_t> prefix;
    std::uint64_t wanted;
  };
  // The answer grows as more is known. 0 or 2 bytes want the 4-byte count; a count of two segments
  // wants the 16-byte table; the table wants 16 + 8 × (3 + 2) = 56 bytes. For the refused table
  // the answer is 8, the bytes already present, so reading stops and the reader reports why.
  const Case cases[] = {
      {"nothing yet", std::span(two_segments).first(0), 4},
      {"half the count", std::span(two_segments).first(2), 4},
      {"the count of a two-segment table", std::span(two_segments).first(4), 16},
      {"the table", std::span(two_segments).first(16), 56},
      {"part of the segments", std::span(two_segments).first(30), 56},
      {"the whole message", two_segments, 56},
      // No reader takes 512 segments: stop at once, the reader says why.
      {"a refused table", std::span(refused).first(8), 8},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(framed_bytes_wanted(test.prefix), test.wanted);
  }
  EXPECT_EQ(framed_message_size(two_segments), two_segments.size());
}

TEST(Framing, OneSegmentTakesEightBytesOfTableAndEightPerWord) {
  const std::vector<std::uint8_t> bytes = written(sample());
  ASSERT_GE(bytes.size(), 16U);
  EXPECT_EQ(u32_at(bytes, 0), 0U);
  // A count of 0 means one segment. Its size in words at offset 4 accounts for every byte after
  // the 8-byte table, with nothing trailing.
  EXPECT_EQ(bytes.size(), 8 + 8 * std::size_t{u32_at(bytes, 4)});
  EXPECT_EQ(framed_message_size(bytes), bytes.size());
}

TEST(Framing, TwoSegmentsHaveATwelveByteTableAndFourBytesOfPadding) {
  Application application = sample();
  // 0x4000 bytes are 2048 words, more than the 1024-word first segment of a default builder, which
  // pushes the data into a second segment.
  application.tiles[0].segments.push_back(Segment{.address = 0x50000,
                                                  .memory_size = 0x4000,
                                                  .data = std::vector<std::uint8_t>(0x4000, 0x5a),
                                                  .flags = 0});
  // The writer builds one segment however large the message is; copied into a builder with the
  // platform's default allocation (a first segment of 1024 words), the segment data lands in a
  // second one.
  const std::vector<std::uint8_t> one_segment = written(application);
  ASSERT_EQ(u32_at(one_segment, 0), 0U);
  EXPECT_EQ(one_segment.size(), 8 + 8 * std::size_t{u32_at(one_segment, 4)});
  const std::vector<std::uint8_t> bytes =
      testing_support::edited_package(application, [](application_capnp::Application::Builder) {});
  ASSERT_GE(bytes.size(), 16U);
  ASSERT_EQ(u32_at(bytes, 0), 1U);
  // A count of 1 means two segments, and the word at offset 12 is the padding, which must be zero.
  EXPECT_EQ(u32_at(bytes, 12), 0U);
  EXPECT_EQ(bytes.size(), 16 + 8 * (std::size_t{u32_at(bytes, 4)} + u32_at(bytes, 8)));
  const auto read = Application::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, application);
}

TEST(Framing, ReadsMessagesAtAnyAlignmentAndIgnoresWhatFollows) {
  const Application application = full_package();
  const std::vector<std::uint8_t> bytes = written(application);
  for (std::size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    // The message starts `shift` bytes into the buffer, and nine 0xff bytes follow it. Each read
    // must find the message's end from its table and leave those bytes alone.
    std::vector<std::uint8_t> buffer(shift, 0xee);
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    buffer.insert(buffer.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    const auto read = Application::read(std::span(buffer).subspan(shift));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, application);
  }
}

TEST(Framing, ConcatenatedMessagesAreReadOneAfterAnother) {
  const Application first = sample();
  const Application second = full_package();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(first.write(bytes).has_value());
  // Each write appends to the vector, so the second message follows the first directly.
  ASSERT_TRUE(second.write(bytes).has_value());

  std::span<const std::uint8_t> rest(bytes);
  for (const Application* expected : {&first, &second}) {
    const auto size = framed_message_size(rest);
    ASSERT_TRUE(size.has_value()) << size.error();
    // The read sees the rest of the buffer but takes only the first framed message. Advancing by
    // the framed size then lands exactly on the next message, and after the last nothing is left.
    const auto read = Application::read(rest);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, *expected);
    rest = rest.subspan(*size);
  }
  EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace quv_package
