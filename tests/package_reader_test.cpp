// The package reader: round trips, the header check, the order in which faults are reported, and
// messages whose pointers share one object.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "log_capture.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using testing_support::written;

namespace app = application_capnp;
using Bytes = std::vector<std::uint8_t>;
using Edit = std::function<void(app::Application::Builder)>;
using testing_support::CapturedEvent;
using testing_support::edited_package;
using testing_support::full_package;
using testing_support::LogCapture;
using testing_support::sample;

// Passes the string's length explicitly, so embedded zero bytes and invalid UTF-8 reach the
// builder unchanged; the six-byte "quv21\0" below relies on this.
capnp::Text::Reader text(const std::string& bytes) {
  return {bytes.c_str(), bytes.size()};
}

// One edit of a written package, the debug rendering of the error reading it must give, and the
// field path the error names.
struct EditCase {
  const char* label;
  Edit edit;
  std::string expected;
  // Empty for faults that name no field, such as header and validation refusals.
  std::string path{};
};

// For each case, the package is written, edited through the builder and read back; the read must
// fail with exactly the rendering and field path given.
void expect_read_failures(const Application& application, const std::vector<EditCase>& cases) {
  for (const EditCase& test : cases) {
    SCOPED_TRACE(test.label);
    const auto read = Application::read(edited_package(application, test.edit));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug_string(), test.expected);
    EXPECT_EQ(read.error().path(), test.path);
  }
}

TEST(PackageReader, ReadsWrittenPackagesBackEqual) {
  for (const Application& application : {sample(), full_package()}) {
    // Labels each iteration by compiler version, so the two packages must have different versions.
    SCOPED_TRACE(application.compiler_version);
    const auto read = Application::read(written(application));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, application);
  }
}

TEST(PackageReader, RefusesAHeaderThatDiffersInAnyField) {
  // Captures `value` by copy, so the returned edit still holds its text after this lambda returns.
  const auto target = [](std::string value) -> Edit {
    return [=](app::Application::Builder root) { root.setTarget(text(value)); };
  };
  // Every header mismatch gives this same message, with no field path.
  const std::string foreign = "Invalid(\"incompatible package header\")";
  // The accepted header is schema version 5, target "quv21", tile memory base 0x4c000 and size
  // 0x9c000; each case moves one field by the smallest step on either side.
  expect_read_failures(
      sample(),
      {
          {"schema version 4", [](app::Application::Builder root) { root.setSchemaVersion(4); },
           foreign},
          {"schema version 6", [](app::Application::Builder root) { root.setSchemaVersion(6); },
           foreign},
          {"empty target", target(""), foreign},
          {"target one byte short", target("quv2"), foreign},
          {"target one byte long", target("quv211"), foreign},
          {"target with a trailing zero byte", target(std::string("quv21\0", 6)), foreign},
          {"another target", target("quv22"), foreign},
          {"memory base one below",
           [](app::Application::Builder root) { root.setTileMemoryBase(0x4bfff); }, foreign},
          {"memory base one above",
           [](app::Application::Builder root) { root.setTileMemoryBase(0x4c001); }, foreign},
          {"memory size one below",
           [](app::Application::Builder root) { root.setTileMemorySize(0x9bfff); }, foreign},
          {"memory size one above",
           [](app::Application::Builder root) { root.setTileMemorySize(0x9c001); }, foreign},
          {"a wrong version stops the check before the target is read",
           [](app::Application::Builder root) {
             // The version is compared before the target is read, so the invalid target never
             // reaches the UTF-8 check and the result is still the header refusal.
             root.setSchemaVersion(4);
             root.setTarget(text("\xff"));
           },
           foreign},
      });
}

TEST(PackageReader, RefusesAnAllDefaultRootAsAForeignHeader) {
  // A null root pointer reads as a root whose every field is default, which cannot match the
  // header.
  const std::uint64_t null_root = 0;
  const auto read = Application::read(testing_support::frame(std::span(&null_root, 1)));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().invalid_message(), "incompatible package header");
}

// Reading finishes before validation starts: a read fault such as bad UTF-8 in the last list wins
// over a missing-tiles fault, and validation faults such as a duplicate tile number appear only
// when the read succeeds.
TEST(PackageReader, ValidatesOnlyAfterEveryFieldWasRead) {
  expect_read_failures(
      full_package(),
      {
          {"a correct header and no tiles",
           [](app::Application::Builder root) { root.initTiles(0); },
           "Invalid(\"application has no tiles\")"},
          {"a duplicate tile",
           [](app::Application::Builder root) { root.getTiles()[1].setPhysicalTile(0); },
           "Invalid(\"duplicate physical tile 0\")"},
          {"no tiles and a bad text in the last list",
           [](app::Application::Builder root) {
             root.initTiles(0);
             root.getDebugRegions()[1].setName(text("\xc0"));
           },
           "Utf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })", "debug_regions[1].name"},
      });
}

TEST(PackageReader, ChecksEveryTextForUtf8) {
  const std::string invalid = "\xff\xfe";      // valid_up_to 0, error_len 1
  const std::string truncated = "ab\xe2\x82";  // valid_up_to 2, no error_len
  // Step 2 of the first profile tile, so the paths show nested list indices.
  const auto step = [](app::Application::Builder root) {
    return root.getProfileTiles()[0].getSteps()[2];
  };
  const std::string invalid_error = "Utf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })";
  const std::string truncated_error = "Utf8(Utf8Error { valid_up_to: 2, error_len: None })";
  // Every text field in the package is checked, and the path names the field down to its list
  // indices.
  expect_read_failures(
      full_package(),
      {
          {"target", [&](app::Application::Builder r) { r.setTarget(text(invalid)); },
           invalid_error, "target"},
          {"compiler_version",
           [&](app::Application::Builder r) { r.setCompilerVersion(text(truncated)); },
           truncated_error, "compiler_version"},
          {"binding name",
           [&](app::Application::Builder r) { r.getInputs()[0].setName(text(invalid)); },
           invalid_error, "inputs[0].name"},
          {"binding dtype",
           [&](app::Application::Builder r) { r.getOutputs()[1].setDtype(text(truncated)); },
           truncated_error, "outputs[1].dtype"},
          {"weight name",
           [&](app::Application::Builder r) { r.getWeights()[0].setName(text(invalid)); },
           invalid_error, "weights[0].name"},
          {"host call name",
           [&](app::Application::Builder r) {
             r.getHostExchange().getCalls()[1].setName(text(truncated));
           },
           truncated_error, "host_exchange.calls[1].name"},
          {"entry point name",
           [&](app::Application::Builder r) { r.getEntryPoints()[1].setName(text(invalid)); },
           invalid_error, "entry_points[1].name"},
          {"debug symbol name",
           [&](app::Application::Builder r) { r.getDebugSymbols()[0].setName(text(truncated)); },
           truncated_error, "debug_symbols[0].name"},
          {"debug region name",
           [&](app::Application::Builder r) { r.getDebugRegions()[1].setName(text(invalid)); },
           invalid_error, "debug_regions[1].name"},
          {"step operation",
           [&](app::Application::Builder r) { step(r).setOperation(text(invalid)); }, invalid_error,
           "profile_tiles[0].steps[2].operation"},
          {"step kernel", [&](app::Application::Builder r) { step(r).setKernel(text(truncated)); },
           truncated_error, "profile_tiles[0].steps[2].kernel"},
          {"metadata name",
           [&](app::Application::Builder r) { step(r).getMetadata()[1].setName(text(invalid)); },
           invalid_error, "profile_tiles[0].steps[2].metadata[1].name"},
          {"metadata value",
           [&](app::Application::Builder r) { step(r).getMetadata()[0].setValue(text(truncated)); },
           truncated_error, "profile_tiles[0].steps[2].metadata[0].value"},
      });
}

TEST(PackageReader, RefusesUndefinedEnumerantsInProfileStepsAfterEarlierTexts) {
  const auto step = [](app::Application::Builder root) {
    return root.getProfileTiles()[0].getSteps()[0];
  };
  // An enumerant value outside the schema is refused with the value it held. Within one step the
  // operation text is read before the kind, so the text fault is the one reported.
  expect_read_failures(
      full_package(),
      {
          {"step kind 4",
           [&](app::Application::Builder r) {
             step(r).setKind(static_cast<profile_capnp::StepKind>(4));
           },
           "SchemaEnum(NotInSchema(4))", "profile_tiles[0].steps[0].kind"},
          {"activity kind 3",
           [&](app::Application::Builder r) {
             step(r).getExchangeActivities()[2].setKind(
                 static_cast<profile_capnp::ExchangeActivityKind>(3));
           },
           "SchemaEnum(NotInSchema(3))", "profile_tiles[0].steps[0].exchange_activities[2].kind"},
          {"a bad operation is reported before a bad kind",
           [&](app::Application::Builder r) {
             step(r).setOperation(text("\xff"));
             step(r).setKind(static_cast<profile_capnp::StepKind>(4));
           },
           "Utf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })",
           "profile_tiles[0].steps[0].operation"},
      });
}

// A package built by hand: a correct header, no tiles, and `bindings` inputs whose names all point
// at one text of `shared_words` words.
Bytes bindings_sharing_one_name(std::uint32_t bindings, std::size_t shared_words) {
  using namespace testing_support;
  // Layout: root pointer at word 0, two data words (1 and 2), twelve pointers (words 3 to 14), the
  // target text at 15, the input list's tag at 16, one four-word element per binding after it, and
  // the shared text last.
  constexpr std::size_t inputs_pointer = 3 + 3;  // pointers start at word 3; inputs is pointer 3
  constexpr std::size_t target_pointer = 3 + 1;
  constexpr std::size_t target_text = 15;
  constexpr std::size_t list_tag = 16;
  // With 16 bindings: 16 + 1 + 64 = 81 is where the shared text begins.
  const std::size_t shared_text = list_tag + 1 + 4 * std::size_t{bindings};
  std::vector<Word> words(shared_text + shared_words, 0);
  // Root struct at word 1 with two data words and twelve pointers, ending at word 14, just before
  // the target text.
  words[0] = struct_pointer(0, 1, 2, 12);
  // Schema version 5 in the low half and tile memory base 0x4c000 in the high half, with memory
  // size 0x9c000 in the next word: the header the reader accepts.
  words[1] = Word{5} | Word{0x4c000} << 32U;
  words[2] = 0x9c000;
  // Six bytes: "quv21" and its terminating zero, which fit in one word.
  words[target_pointer] = list_pointer(target_pointer, target_text, ElementSize::Byte, 6);
  words[target_text] = text_words("quv21").front();
  // A composite list is sized in words: four words per binding.
  words[inputs_pointer] =
      list_pointer(inputs_pointer, list_tag, ElementSize::Composite, 4 * bindings);
  // The tag declares `bindings` elements, each of no data words and four pointers.
  words[list_tag] = composite_tag(bindings, 0, 4);
  for (std::size_t binding = 0; binding < bindings; ++binding) {
    // The name is each binding's first pointer; every one aims at the same shared text.
    const std::size_t name = list_tag + 1 + 4 * binding;
    // The byte count includes the trailing zero, so the text reads as 8 × shared_words − 1
    // characters.
    words[name] = list_pointer(name, shared_text, ElementSize::Byte,
                               static_cast<std::uint32_t>(8 * shared_words));
  }
  for (std::size_t word = shared_text; word + 1 < words.size(); ++word) {
    words[word] = 0x6161616161616161;  // 'a' up to the terminating zero in the last word
  }
  // The last byte stays zero, terminating the text.
  words.back() = 0x0061616161616161;
  return frame(words);
}

TEST(PackageReader, ReadsASharedTextPerPointerUpToTheRecordBound) {
  // 16 names sharing 8 KiB: 128 KiB of names, read in full; the package then fails validation.
  const auto within = Application::read(bindings_sharing_one_name(16, 1024));
  ASSERT_FALSE(within.has_value());
  EXPECT_EQ(within.error().debug_string(), "Invalid(\"application has no tiles\")");

  // 2048 names sharing 8 KiB would copy 16 MiB out of a message of 80 KiB.
  const Bytes shared = bindings_sharing_one_name(2048, 1024);
  // 2048 copies of 8191 bytes come to nearly 16 MiB, far beyond what the reader allows for a
  // message of this size, so the read is refused at one of the names.
  const auto refused = Application::read(shared);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PackageError::Kind::Capnp);
  // The failing index depends on where the allowance runs out, so only the prefix of the path is
  // checked.
  EXPECT_TRUE(refused.error().path().starts_with("inputs[")) << refused.error().path();
  EXPECT_TRUE(refused.error().message().ends_with(
      "].name: a text of 8191 bytes needs more memory than readers allow for a message of " +
      std::to_string(shared.size()) + " bytes"))
      << refused.error().message();
}

TEST(PackageReader, RefusesAPointerThatLeavesItsSegment) {
  Bytes bytes = written(sample());
  // Pointer 2 of the root (tiles) is the fifth word of the segment: send it far past the end.
  const testing_support::Word far_list =
      testing_support::list_pointer(5, 100000, testing_support::ElementSize::Composite, 3);
  // The 8-byte frame header comes first, then the root pointer, two data words, and the target and
  // tiles pointers at segment words 4 and 5.
  std::memcpy(bytes.data() + 8 + 8 * 5, &far_list, sizeof far_list);
  const auto read = Application::read(bytes);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), PackageError::Kind::Capnp);
  // The path names the field whose pointer was bad.
  EXPECT_EQ(read.error().message(), "tiles: a pointer points outside the message");
}

TEST(PackageReader, LogsTheStartAlwaysAndTheEndOnlyOnSuccess) {
  const Application application = full_package();
  const Bytes bytes = written(application);
  // The start event is logged before anything is parsed, with no fields.
  const CapturedEvent start{LogLevel::Info, "quv_package", "reading application package", {}};
  {
    LogCapture capture;
    ASSERT_TRUE(Application::read(bytes).has_value());
    const CapturedEvent end{
        LogLevel::Info,
        "quv_package",
        "application package read",
        {{"tiles", std::uint64_t{2}}, {"compiler", application.compiler_version}}};
    EXPECT_EQ(capture.events(), (std::vector<CapturedEvent>{start, end}));
  }
  {
    LogCapture capture;
    // One byte short is enough to make the read fail before the end event.
    ASSERT_FALSE(Application::read(std::span(bytes).first(bytes.size() - 1)).has_value());
    EXPECT_EQ(capture.events(), (std::vector<CapturedEvent>{start}));
  }
  const Bytes no_tiles =
      edited_package(application, [](app::Application::Builder root) { root.initTiles(0); });
  {
    LogCapture capture;
    ASSERT_FALSE(Application::read(no_tiles).has_value());
    // A package that parses but fails validation also logs only the start.
    EXPECT_EQ(capture.events(), (std::vector<CapturedEvent>{start}));
  }
}

}  // namespace
}  // namespace quv_package
