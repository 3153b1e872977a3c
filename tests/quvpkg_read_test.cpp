// quvpkg reads what the library's readers read, in every encoding, and refuses what they refuse
// with their own sentence: the one a C++ caller gets from `message()`, after the file's name.
#include <gtest/gtest.h>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "message_shapes.hpp"
#include "quv_package/quv_package.hpp"
#include "temporary_folder.hpp"
#include "tool_process.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::WireView;
using testing_support::Word;
using testing_support::written;

// The message with word `index` of its only segment replaced by `word`.
Bytes with_word(Bytes message, std::size_t index, Word word) {
  // The flat array of a one-segment message begins with an 8-byte segment table, so word `index`
  // of the segment starts at byte 8 + 8 * index (index 2 → byte 24). The index must lie inside the
  // segment. The message is taken by value, so the caller's bytes stay as they were.
  std::memcpy(message.data() + 8 + 8 * index, &word, sizeof word);
  return message;
}

// A report of one tile whose sample list claims `count` elements of no size.
Bytes report_of_empty_samples(std::uint32_t count) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<profile_capnp::Profile>();
  // The schema version is set so that a reader gets past the header and on to the list.
  root.setSchemaVersion(profile_schema_version);
  // Pointer 0 of the tile is the list that the expected sentence calls `samples`. Elements of zero
  // data words and zero pointer words take no room, so the list claims `count` elements while the
  // message stays tiny.
  capnp::AnyStruct::Builder(root.initTiles(1)[0])
      .getPointerSection()[0]
      .initAsListOfAnyStruct(0, 0, count);
  // The result is the segment table followed by the segment words, which is the same framing
  // `with_word` assumes.
  const auto words = capnp::messageToFlatArray(message);
  return {words.asBytes().begin(), words.asBytes().end()};
}

// Each test gets its own temporary folder, and `run` hands that folder to the tool, so the files
// written by `folder_.write` are named in the arguments by their bare names.
class QuvpkgRead : public ::testing::Test {
 protected:
  [[nodiscard]] testing_support::ToolRun run(std::vector<std::string> args) const {
    return testing_support::run_tool(
        {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_.path()});
  }

  const testing_support::TemporaryFolder folder_{"quvpkg_read"};
};

// The library's own writer produces the reference files, and their `dump` and `profile show`
// outputs become the expected text for every other encoding of the same content.
TEST_F(QuvpkgRead, ReadsEveryEncodingLikeTheWrittenOne) {
  const Bytes package = written(testing_support::full_package());
  const Bytes report = written(testing_support::full_report());
  const auto package_schema = capnp::Schema::from<application_capnp::Application>();
  const auto report_schema = capnp::Schema::from<profile_capnp::Profile>();
  folder_.write("written.quvpkg", package);
  folder_.write("written.prof", report);
  const auto dumped = run({"dump", "written.quvpkg"});
  // ASSERT rather than EXPECT, because the cases below compare against these outputs and are
  // meaningless without them.
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const auto shown = run({"profile", "show", "written.prof"});
  ASSERT_EQ(shown.status, 0) << shown.err;

  struct Case {
    std::string label;
    Bytes package;
    Bytes report;
  };
  // Each case encodes the same package and report differently: canonical, minimal, split into
  // 4-word segments, and minimal reached through a far root pointer.
  const Case cases[] = {
      {"canonical", testing_support::canonical(package), testing_support::canonical(report)},
      {"minimal", testing_support::minimal(package, package_schema),
       testing_support::minimal(report, report_schema)},
      {"minimal, in segments of 4 words",
       testing_support::resegmented(testing_support::minimal(package, package_schema), 4),
       testing_support::resegmented(testing_support::minimal(report, report_schema), 4)},
      {"minimal, behind a far root",
       testing_support::far_root(testing_support::minimal(package, package_schema)),
       testing_support::far_root(testing_support::minimal(report, report_schema))},
  };
  for (const auto& [label, encoded_package, encoded_report] : cases) {
    SCOPED_TRACE(label);
    // The same two file names are overwritten on each pass, so every command reads only the
    // current case.
    folder_.write("p.quvpkg", encoded_package);
    folder_.write("r.prof", encoded_report);
    const auto validated = run({"validate", "p.quvpkg"});
    EXPECT_EQ(validated.status, 0) << validated.err;
    EXPECT_EQ(validated.out, "ok\n");
    const auto dump = run({"dump", "p.quvpkg"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, dumped.out);
    const auto info = run({"info", "p.quvpkg"});
    EXPECT_EQ(info.status, 0) << info.err;
    const auto show = run({"profile", "show", "r.prof"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, shown.out);
  }
}

// Each malformed input must fail the library reader with a message equal to `sentence`, and the
// tool must exit with status 1 and print that same sentence after the file's name.
TEST_F(QuvpkgRead, EveryKindOfReadFailureIsTheLibrarysOneSentence) {
  const Application full = testing_support::full_package();
  const Bytes package = written(full);
  const WireView view(package);
  // This is the word holding pointer 2 of the root, which the expected sentences name `tiles`;
  // several cases overwrite it.
  const std::size_t tiles = view.pointer_index(view.root(), 2);
  // 1 << 21 is 2097152, the element count that appears in the "over the bound" sentence.
  const Bytes flooded = report_of_empty_samples(1U << 21U);
  using Edit = std::function<void(application_capnp::Application::Builder)>;
  const auto edited = [&](const Edit& edit) { return testing_support::edited_package(full, edit); };
  // The text is built from raw bytes with an explicit size, so bytes that are not valid UTF-8 can
  // be stored in the package.
  const auto text = [](std::string_view bytes) {
    return capnp::Text::Reader(bytes.data(), bytes.size());
  };

  struct Case {
    std::string label;
    Bytes bytes;
    // Selects the report reader and `profile show` when true, and the package reader and
    // `validate` when false.
    bool report;
    std::string sentence;
  };
  const Case cases[] = {
      {"a text that is not UTF-8",
       edited([&](auto root) { root.getInputs()[0].setName(text("in\xff")); }), false,
       "inputs[0].name: invalid utf-8 sequence of 1 byte from index 2"},
      {"a text that ends inside a sequence",
       edited([&](auto root) { root.getHostExchange().getCalls()[1].setName(text("ab\xe2\x82")); }),
       false, "host_exchange.calls[1].name: incomplete utf-8 byte sequence from index 2"},
      {"an undefined enumerant", edited([](auto root) {
         // 9 is cast past the enumerants the test relies on, so the reader must reject it as
         // outside the schema.
         root.getProfileTiles()[0].getSteps()[1].setKind(static_cast<profile_capnp::StepKind>(9));
       }),
       false, "profile_tiles[0].steps[1].kind: enumerant 9 is not in the schema"},
      {"a struct pointer where a list belongs",
       with_word(package, tiles, testing_support::struct_pointer(tiles, tiles + 1, 1, 0)), false,
       "tiles: a pointer holds the wrong kind of value"},
      {"a pointer outside the message",
       with_word(package, tiles,
                 testing_support::list_pointer(tiles, 1U << 20U,
                                               testing_support::ElementSize::Composite, 3)),
       false, "tiles: a pointer points outside the message"},
      {"a far pointer to no segment",
       with_word(package, tiles, testing_support::far_pointer(0, 9, false)), false,
       "tiles: a far pointer is malformed"},
      {"a root pointer to a list",
       with_word(package, 0,
                 testing_support::list_pointer(0, 1, testing_support::ElementSize::Byte, 8)),
       false, "(root): a pointer holds the wrong kind of value"},
      {"a list over the bound", flooded, true,
       "tiles[0].samples: a list of 2097152 elements needs more memory than readers allow for a "
       "message of " +
           std::to_string(flooded.size()) + " bytes"},
      {"a truncated message", Bytes(package.begin(), package.begin() + 40), false,
       "message ends inside its segments: 40 of " + std::to_string(package.size()) +
           " bytes present"},
      {"an empty file", {}, false, "the input is empty"},
      {"a foreign header", edited([](auto root) { root.setSchemaVersion(4); }), false,
       "incompatible package header"},
      {"a broken rule", edited([](auto root) { root.initTiles(0); }), false,
       "application has no tiles"},
  };
  for (const auto& [label, bytes, report, sentence] : cases) {
    SCOPED_TRACE(label);
    const auto error =
        report ? ProfileReport::read(bytes).error() : Application::read(bytes).error();
    EXPECT_EQ(error.message(), sentence);
    folder_.write("bad", bytes);
    const auto tool = report ? run({"profile", "show", "bad"}) : run({"validate", "bad"});
    EXPECT_EQ(tool.status, 1);
    // The tool adds only the program prefix and the quoted file name; the rest is the library's
    // sentence unchanged.
    EXPECT_EQ(tool.err, "quvpkg: error: 'bad': " + sentence + "\n");
  }
}

// What a reader takes is read, whatever the guess at the file's kind; the guess only words a
// reader's refusal, and a package of an older generation is refused for its header.
TEST_F(QuvpkgRead, ReadsWhatTheReaderTakesWhateverItLooksLike) {
  using testing_support::report_root;
  using testing_support::ReportTiles;
  // Shifting by 32 places `tile_memory_base` in the high half of a 64-bit word, so `5 | window`
  // keeps 5 in the low half.
  constexpr Word window = Word{tile_memory_base} << 32U;
  struct Case {
    std::string label;
    Bytes report;
  };
  const Case reports[] = {
      {"a newer report with \"quv21\" at its second pointer",
       report_root({5, 1000}, ReportTiles::one_struct, "quv21")},
      {"a newer report with 0x4c000 beside a clock of 0x9c000",
       report_root({5 | window, tile_memory_size}, ReportTiles::one_struct)},
      {"a report whose tiles are 32-bit values", report_root({5, 1000}, ReportTiles::numbers)},
      {"a report whose empty tile list is a list of void",
       report_root({5, 1000}, ReportTiles::no_void)},
  };
  // Each of these reports must be shown successfully and with nothing at all on stderr, whatever
  // it resembles.
  for (const auto& [label, report] : reports) {
    SCOPED_TRACE(label);
    folder_.write("run.prof", report);
    const auto shown = run({"profile", "show", "run.prof"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
  }
  folder_.write("old.quvpkg", testing_support::older_generation_package());
  // All three package commands must refuse the older package, and all with the same header
  // sentence.
  for (const auto& command : {"info", "validate", "dump"}) {
    SCOPED_TRACE(command);
    const auto refused = run({command, "old.quvpkg"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quvpkg: error: 'old.quvpkg': incompatible package header\n");
  }
}

}  // namespace
}  // namespace quv_package
