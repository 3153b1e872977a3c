// The profile codec: reports to framed messages and back, the versions it accepts, and the order
// in which a bad step's faults are reported.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "codec/encoded_size.hpp"
#include "codec/profile_step_codec.hpp"
#include "fixtures.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/quv_package.hpp"
#include "support/capnp_error.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using testing_support::written;

namespace prof = profile_capnp;
using Bytes = std::vector<std::uint8_t>;
using testing_support::blank_step;
using testing_support::WireView;

ProfileReport one_sample_report() {
  return ProfileReport{
      .clock_hz = 1500000000,
      .tiles = {{.physical_tile = 17,
                 .samples = {{.step = testing_support::full_step(2, StepKind::Exchange),
                              .start_cycle = 1,
                              .end_cycle = 2}}}}};
}

// The message of `one_sample_report` with `edit` applied to its root and its one step.
Bytes edited_report(
    const std::function<void(prof::Profile::Builder, prof::ProfileStep::Builder)>& edit) {
  // Writes the report through the codec, then copies its words into a builder so that the edit
  // changes a real message; dividing the size by 8 counts whole words, which is all a framed
  // message holds.
  const Bytes original = written(one_sample_report());
  capnp::MallocMessageBuilder message;
  capnp::initMessageBuilderFromFlatArrayCopy(
      kj::arrayPtr(reinterpret_cast<const capnp::word*>(original.data()), original.size() / 8),
      message);
  // The edit receives the root and the step of the first sample of the first tile, which is the
  // report's only step.
  auto root = message.getRoot<prof::Profile>();
  edit(root, root.getTiles()[0].getSamples()[0].getStep());
  // The message is framed again by the library itself, so edited messages are only ever read,
  // never measured against the computed size.
  const auto flat = capnp::messageToFlatArray(message);
  return {flat.asBytes().begin(), flat.asBytes().end()};
}

TEST(ProfileCodec, ReportsReadBackEqual) {
  const Application full = testing_support::full_package();
  // The largest clock and tile number, and every step of the full-featured package; a start cycle
  // above the end cycle must come back unchanged, so the codec keeps the counters as given.
  ProfileReport many_steps{.clock_hz = std::numeric_limits<std::uint64_t>::max(), .tiles = {}};
  TileProfile tile{.physical_tile = std::numeric_limits<std::uint32_t>::max(), .samples = {}};
  for (const ProfileStep& step : full.profile_tiles[0].steps) {
    tile.samples.push_back({.step = step, .start_cycle = 4294967285U, .end_cycle = 7});
  }
  // A second tile without samples puts an empty samples list beside a full one.
  many_steps.tiles = {tile, TileProfile{.physical_tile = 0, .samples = {}}};
  // A blank step made Idle holds only empty texts and lists.
  ProfileStep empty_step = blank_step();
  empty_step.kind = StepKind::Idle;

  struct Case {
    const char* label;
    ProfileReport report;
  };
  const Case cases[] = {
      {"no tiles", ProfileReport{.clock_hz = 0, .tiles = {}}},
      {"a tile without samples", ProfileReport{.clock_hz = 1, .tiles = {{.physical_tile = 3}}}},
      {"a step with empty texts and lists",
       ProfileReport{
           .clock_hz = 0,
           .tiles = {{.physical_tile = 0,
                      .samples = {{.step = empty_step, .start_cycle = 0, .end_cycle = 0}}}}}},
      {"every kind, wrapping counters and the largest values", many_steps},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const Bytes bytes = written(test.report);
    const auto read = ProfileReport::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, test.report);
    // One segment of exactly the size computed before the build, every word reached.
    const auto computed = detail::encoded_words(test.report);
    ASSERT_TRUE(computed.has_value()) << computed.error();
    // One segment is framed by an 8-byte header, the segment count and that segment's size,
    // followed by 8 bytes for each word.
    EXPECT_EQ(bytes.size(), 8 + 8 * *computed);
    EXPECT_EQ(testing_support::reachable_words(bytes), *computed);
  }
}

TEST(ProfileCodec, WritesVersionFiveAndClockInTheRootAndAlwaysATilesList) {
  // Every byte of this clock differs, so the byte check below shows the order in which it is
  // stored.
  const Bytes bytes = written(ProfileReport{.clock_hz = 0x0102030405060708, .tiles = {}});
  const WireView view(bytes);
  const auto root = view.root();
  ASSERT_EQ(root.data_words, 2);
  ASSERT_EQ(root.pointers, 1);
  const auto data = view.data(root);
  // The first data word holds version 5 in its low 32 bits and zero above; the second holds the
  // clock, least significant byte first.
  EXPECT_EQ(Bytes(data.begin(), data.end()),
            (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  // Even with no tiles the tiles pointer is not null, so the writer always emits a list, although
  // a null pointer would also read as empty.
  EXPECT_NE(view.word(view.pointer_index(root, 0)), 0U);
}

TEST(ProfileCodec, ReadsEveryVersionFromOneToFive) {
  // Only the version is rewritten, so every accepted version must read back as the unedited
  // report.
  for (std::uint32_t version = 1; version <= 5; ++version) {
    SCOPED_TRACE(version);
    const auto read = ProfileReport::read(
        edited_report([&](prof::Profile::Builder root, prof::ProfileStep::Builder) {
          root.setSchemaVersion(version);
        }));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, one_sample_report());
  }
}

TEST(ProfileCodec, RefusesOtherVersionsBeforeReadingAnythingElse) {
  const auto with_version = [](std::uint32_t version) {
    return edited_report([=](prof::Profile::Builder root, prof::ProfileStep::Builder step) {
      root.setSchemaVersion(version);
      // A bad text in the step would turn the error into a UTF-8 fault if the step were read
      // before the version check.
      step.setOperation(capnp::Text::Reader("\xff", 1));  // never reached
    });
  };
  // A single zero word framed as the message is a null root pointer, which reads as a default root
  // whose version is 0.
  const std::uint64_t null_root = 0;
  struct Case {
    const char* label;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"version 0", with_version(0), "unsupported profile schema version 0"},
      {"version 6", with_version(6), "unsupported profile schema version 6"},
      {"the largest version", with_version(std::numeric_limits<std::uint32_t>::max()),
       "unsupported profile schema version 4294967295"},
      {"a null root", testing_support::frame(std::span(&null_root, 1)),
       "unsupported profile schema version 0"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const auto read = ProfileReport::read(test.bytes);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), PackageError::Kind::Invalid);
    EXPECT_EQ(read.error().invalid_message(), test.message);
  }
}

TEST(ProfileCodec, ReportsTheFirstBadFieldOfAStepInFieldOrder) {
  using Edit = std::function<void(prof::Profile::Builder, prof::ProfileStep::Builder)>;
  // Builds an edit that forces a raw number into the step's kind, past the enumeration the schema
  // allows.
  const auto step_kind = [](std::uint16_t value) -> Edit {
    return [=](prof::Profile::Builder, prof::ProfileStep::Builder step) {
      step.setKind(static_cast<prof::StepKind>(value));
    };
  };
  struct Case {
    const char* label;
    Edit edit;
    std::string expected;  // the error's debug rendering
    std::string field;     // where in the step
  };
  // Where a case spoils two fields, the expected error names the field the reader reaches first,
  // not the one edited last.
  const Case cases[] = {
      {"step kind 4", step_kind(4), "SchemaEnum(NotInSchema(4))", "kind"},
      {"step kind 65535", step_kind(65535), "SchemaEnum(NotInSchema(65535))", "kind"},
      {"activity kind 3",
       [](prof::Profile::Builder, prof::ProfileStep::Builder step) {
         step.getExchangeActivities()[0].setKind(static_cast<prof::ExchangeActivityKind>(3));
       },
       "SchemaEnum(NotInSchema(3))", "exchange_activities[0].kind"},
      {"operation 0xff with step kind 4: operation is read first",
       [](prof::Profile::Builder, prof::ProfileStep::Builder step) {
         step.setOperation(capnp::Text::Reader("\xff", 1));
         step.setKind(static_cast<prof::StepKind>(4));
       },
       "Utf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })", "operation"},
      {"kernel ending inside a sequence with activity kind 3",
       [](prof::Profile::Builder, prof::ProfileStep::Builder step) {
         // This text ends in the middle of a multi-byte sequence, so the error gives how far the
         // text was valid and no error length.
         step.setKernel(capnp::Text::Reader("gemm\xe2\x82", 6));
         step.getExchangeActivities()[0].setKind(static_cast<prof::ExchangeActivityKind>(3));
       },
       "Utf8(Utf8Error { valid_up_to: 4, error_len: None })", "kernel"},
      {"metadata value",
       [](prof::Profile::Builder, prof::ProfileStep::Builder step) {
         step.getMetadata()[0].setValue(capnp::Text::Reader("8\xed\xa0\x80", 4));
       },
       "Utf8(Utf8Error { valid_up_to: 1, error_len: Some(1) })", "metadata[0].value"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const auto read = ProfileReport::read(edited_report(test.edit));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug_string(), test.expected);
    // The path joins the location of the one step with the name of the faulty field inside it.
    EXPECT_EQ(read.error().path(), "tiles[0].samples[0].step." + test.field);
  }
}

// A `profile_step` built by hand as an older producer wrote it: one data word, and pointers as
// given.
Bytes step_message(std::vector<testing_support::Word> pointers) {
  using namespace testing_support;
  // The data word packs 1 into its low 32 bits and 2 into its high 32 bits, which the shorter-step
  // test reads back as local_index and phase.
  std::vector<Word> words{struct_pointer(0, 1, 1, static_cast<std::uint16_t>(pointers.size())),
                          Word{1} | Word{2} << 32U};
  // Each given pointer follows the data word, one word per pointer, in the order given.
  words.insert(words.end(), pointers.begin(), pointers.end());
  return frame(words);
}

// Converts a message whose root is a bare step, calling the step converter directly and skipping
// the report's version check.
std::expected<ProfileStep, PackageError> read_step(const Bytes& bytes) {
  capnp::FlatArrayMessageReader message(
      kj::arrayPtr(reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / 8));
  const auto reader = message.getRoot<prof::ProfileStep>();
  // The guard turns failures raised by the library into a PackageError, which is why a wrong
  // pointer surfaces with kind Capnp.
  return detail::guard_capnp([&]() -> std::expected<ProfileStep, PackageError> {
    // The record budget is sized from the message's byte count with default read options.
    detail::RecordBudget budget(bytes.size(), ReadOptions{});
    ProfileStep step;
    if (auto read = detail::convert_profile_step(reader, step, budget); !read) {
      return std::unexpected(std::move(read).error());
    }
    return step;
  });
}

TEST(ProfileCodec, ReadsAShorterStepWithItsMissingFieldsEmpty) {
  // With no pointers at all, every text and list of the step is missing and must read as empty.
  const auto step = read_step(step_message({}));
  ASSERT_TRUE(step.has_value()) << step.error();
  ProfileStep expected = blank_step();
  expected.local_index = 1;
  expected.phase = 2;
  EXPECT_EQ(*step, expected);
}

TEST(ProfileCodec, RefusesAnOperationPointerThatIsNoText) {
  // Pointer 0 (word 2) points at a struct (the step's own data word) instead of a byte list.
  const auto step = read_step(step_message({testing_support::struct_pointer(2, 1, 1, 0)}));
  ASSERT_FALSE(step.has_value());
  // The fault comes from the library's pointer check rather than from a rule of the codec, so its
  // kind is Capnp, and the message is prefixed with the field name.
  EXPECT_EQ(step.error().kind(), PackageError::Kind::Capnp);
  EXPECT_EQ(step.error().message(), "operation: a pointer holds the wrong kind of value");
}

TEST(ProfileCodec, AppendsToTheSinkAndReadsIgnoringWhatFollows) {
  const ProfileReport report = one_sample_report();
  // Three bytes of other data stand before the two writes, and the codec must append behind them
  // without touching them.
  Bytes bytes{7, 7, 7};
  ASSERT_TRUE(report.write(bytes).has_value());
  ASSERT_TRUE(report.write(bytes).has_value());
  ASSERT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{7, 7, 7}));
  // Two writes of the same report give identical bytes, so what follows the three bytes splits
  // into two equal halves.
  ASSERT_EQ((bytes.size() - 3) % 2, 0U);
  const std::size_t length = (bytes.size() - 3) / 2;
  // Measured from the first message's start, the framed size covers that message alone, not the
  // copy behind it.
  EXPECT_EQ(framed_message_size(std::span(bytes).subspan(3)), length);
  EXPECT_TRUE(std::equal(bytes.begin() + 3, bytes.begin() + 3 + static_cast<long>(length),
                         bytes.begin() + 3 + static_cast<long>(length)));
  // The read starts at the first message and succeeds although a second message follows it.
  const auto read = ProfileReport::read(std::span(bytes).subspan(3));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, report);
}

}  // namespace
}  // namespace quv_package
