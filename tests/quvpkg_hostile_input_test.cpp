// quvpkg against inputs made to hurt it: missing, empty, cut and foreign files, crafted messages,
// deep and repetitive JSON, the wrong kind of file, and names that would act on a terminal. Every
// refusal is one clear line: the library's sentence, named after the file.
#include <gtest/gtest.h>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chrome_trace.hpp"
#include "example_package.hpp"
#include "json_text.hpp"
#include "package_file.hpp"
#include "package_json.hpp"
#include "quv_package/application.capnp.h"
#include "quv_package/quv_package.hpp"
#include "quvpkg_json_oracle.hpp"
#include "temporary_folder.hpp"
#include "tool_process.hpp"
#include "wire_words.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using quv_package::testing_support::frame;
using quv_package::testing_support::pointer_offset;
using quv_package::testing_support::struct_pointer;
using quv_package::testing_support::WireView;
using quv_package::testing_support::Word;
namespace schema = quv_package::application_capnp;

// Writes the application with the library's own writer and fails the current test, without
// stopping it, if writing does not succeed; the bytes are then whatever the writer left.
Bytes package_bytes(const quv_package::Application& application) {
  Bytes bytes;
  EXPECT_TRUE(application.write(bytes).has_value());
  return bytes;
}

// The example package with a thirteenth root pointer, unknown to the schema, leading to `links`
// structs of two pointers each, both pointing at the next struct: a walk that follows unknown
// pointers visits the last one 2^links times. The original root stays behind, unread.
Bytes with_unknown_pointer_chain(const Bytes& package, std::size_t links) {
  // The copy assumes a single segment: every word of it is copied, and the new root struct and the
  // chain are appended after the old words, so no existing offset changes.
  const WireView view(package);
  const auto root = view.root();
  std::vector<Word> words(view.segment_words());
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = view.word(i);
  const std::size_t new_root = words.size();
  // One more pointer than the root has: the extra last slot holds the pointer the schema does not
  // know.
  const auto pointers = static_cast<std::uint16_t>(root.pointers + 1);
  // The new root takes its data words, then its pointers, right after the old segment's end.
  words.resize(new_root + root.data_words + pointers);
  for (std::size_t i = 0; i < root.data_words; ++i) words[new_root + i] = words[root.data_word + i];
  // Each pointer of the old root is moved to the same slot of the new root; its offset is relative
  // to its own word, so it must be recomputed for the new position.
  for (unsigned p = 0; p < root.pointers; ++p) {
    const std::size_t from = view.pointer_index(root, p);
    const Word pointer = words[from];
    // A zero word is a null pointer and needs no new offset; the resized slot is already zero.
    if (pointer == 0) continue;
    // The low 32 bits hold a signed word offset above two tag bits; the arithmetic shift drops the
    // tag and keeps the sign. For example, a low half of 0x14 gives offset 5.
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer)) >> 2;
    // The offset counts from the word after the pointer, so a pointer at word 10 with offset 5
    // targets word 16.
    const auto target = static_cast<std::size_t>(static_cast<std::int64_t>(from) + 1 + offset);
    const std::size_t moved = new_root + root.data_words + p;
    // Keeps the high half (the sizes) and the tag bits, and puts in the offset from the moved slot
    // to the same target, so the new root's known pointers reach the same objects.
    words[moved] = (pointer & ~Word{0xFFFFFFFF}) | pointer_offset(moved, target) | (pointer & 3U);
  }
  // The links start after the new root's last pointer, at the current end of the words.
  const std::size_t first_link = words.size();
  // The unknown pointer leads to the first link, a struct of no data words and two pointers.
  words[new_root + root.data_words + root.pointers] =
      struct_pointer(new_root + root.data_words + root.pointers, first_link, 0, 2);
  // Each link is its two pointer words. The last link keeps the zeros of the resize, so both of
  // its pointers are null and the chain ends there.
  words.resize(first_link + 2 * links);
  // Both pointers of each link but the last lead to the next link, so the number of paths doubles
  // at every step: with 60 links, a walk that follows them would reach the last link 2^60 times.
  for (std::size_t link = 0; link + 1 < links; ++link) {
    for (std::size_t p = 0; p < 2; ++p) {
      const std::size_t from = first_link + 2 * link + p;
      words[from] = struct_pointer(from, first_link + 2 * (link + 1), 0, 2);
    }
  }
  // Word 0 of the segment is the root pointer; pointing it at the new root leaves the old root's 2
  // data words and 12 pointers in the message, but nothing leads to them.
  words[0] = struct_pointer(0, new_root, root.data_words, pointers);
  return frame(words);
}

// The package after `change` was applied to its message with the platform's builder, which
// writes what the library's writers refuse.
template <class Change>
Bytes rebuilt(const Bytes& package, Change change) {
  // Copies into a heap array of words because the flat reader reads words, not bytes; a size that
  // is not a multiple of eight would lose its tail here.
  kj::Array<capnp::word> words = kj::heapArray<capnp::word>(package.size() / sizeof(capnp::word));
  std::memcpy(words.begin(), package.data(), package.size());
  capnp::FlatArrayMessageReader reader(words);
  capnp::MallocMessageBuilder builder;
  // Setting the root from the reader copies the whole message into the builder, which can then be
  // changed freely.
  builder.setRoot(reader.getRoot<schema::Application>());
  change(builder.getRoot<schema::Application>());
  const auto flat = capnp::messageToFlatArray(builder);
  const auto bytes = flat.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// A JSON text nesting `depth` arrays in the member "format", followed by another member.
std::string deeply_nested(std::size_t depth) {
  // For depth 2 this gives {"format": [[]], "x": 1}. The prefix is 11 characters, so the n-th
  // bracket is at column 11 + n.
  return "{\"format\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"x\": 1}";
}

TEST(HostileJsonText, RefusesNestingBeyondTheLimitWhereItStarts) {
  // The object is one level, so 63 arrays inside it make 64 levels and still parse.
  EXPECT_TRUE(parse_json_text(deeply_nested(max_json_depth - 1)).has_value());
  struct Case {
    std::string text;
    std::string message;
  };
  // With 64 arrays the object's level makes 65, and the error is at the 64th bracket, column 11 +
  // 64 = 75; the 90000-deep text stops at the same place without reading the rest.
  const Case cases[] = {
      {deeply_nested(max_json_depth),
       "parse error at line 1, column 75: nested deeper than 64 levels"},
      {deeply_nested(90000), "parse error at line 1, column 75: nested deeper than 64 levels"},
      {"{\n  \"a\": {\"b\": \n" + std::string(70, '[') + std::string(70, ']') + "}}",
       "parse error at line 3, column 63: nested deeper than 64 levels"},
      {"{\"a\": \"[[[{{\\\"\", \"b\": " + std::string(200, '[') + "}",
       "parse error at line 1, column 86: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, so a 90000-bracket text does not flood the
    // failure output.
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto parsed = parse_json_text(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.message);
  }
}

TEST(HostileJsonText, FindsRepeatedMembersInSmallAndLargeObjects) {
  // Builds an inner object of m0..m{members-1} followed by one more member, then a member after
  // the inner object, so a refusal cannot come from the outer object.
  const auto object_with = [](std::size_t members, std::string_view repeated) {
    std::string text = "{\"inner\": {";
    for (std::size_t i = 0; i < members; ++i)
      text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    return text + "\"" + std::string(repeated) + "\": true}, \"after\": 1}";
  };
  // Counts on both sides of 16, and a large count, so small and large objects both meet the check.
  for (const std::size_t members : {1UL, 15UL, 16UL, 17UL, 1000UL}) {
    SCOPED_TRACE(members);
    // The repeated name is found whether it matches the first member or the last one.
    EXPECT_EQ(parse_json_text(object_with(members, "m0")).error(), "duplicate member \"m0\"");
    const std::string last = "m" + std::to_string(members - 1);
    EXPECT_EQ(parse_json_text(object_with(members, last)).error(),
              "duplicate member \"" + last + "\"");
    // A new name parses, and the inner object holds members + 1 members; the member after it is
    // still read.
    const auto distinct = parse_json_text(object_with(members, "new"));
    ASSERT_TRUE(distinct.has_value()) << distinct.error();
    EXPECT_EQ((*distinct)["inner"].size(), members + 1);
    EXPECT_EQ((*distinct)["inner"]["m0"], 0);
    EXPECT_EQ((*distinct)["after"], 1);
  }
  // The same name in sibling objects is no repetition.
  EXPECT_TRUE(parse_json_text(R"([{"a": 1}, {"a": 2}, {"b": {"a": 3}}])").has_value());
}

// The documents written member by member are the documents built whole, byte for byte.
TEST(StreamedJson, MatchesTheWholeDocument) {
  quv_package::Application application = example_package();
  // A name with a terminal escape, quotes and a multibyte UTF-8 character, so the streamed writer
  // must escape exactly as the whole-document renderer does.
  application.debug_symbols.push_back(
      {.name = "\x1b[2J \"quoted\" \xe2\x9c\x93", .address = 0x4c000});
  // Empty lists check that the streamed writer opens and closes them in the same way as the
  // renderer.
  application.host_exchange.calls[0].outputs.clear();
  application.entry_points.clear();
  // Every data encoding, including omit, must give the same text by both paths.
  for (const auto encoding : {DataEncoding::hex, DataEncoding::base64, DataEncoding::omit}) {
    SCOPED_TRACE(data_encoding_name(encoding));
    EXPECT_EQ(dump_text(application, encoding),
              render_json_text(dump_document(application, encoding)));
  }
  const auto report = example_package().profile_report(example_output_buffer(), 500000000);
  ASSERT_TRUE(report.has_value());
  // The indented trace is the rendered document; the compact one is the same document.
  const quv_package::ProfileReport empty{.clock_hz = 1, .tiles = {}};
  for (const auto& [traced, clock_hz] :
       {std::pair{&*report, std::uint64_t{3}}, std::pair{&empty, std::uint64_t{1}}}) {
    const std::string indented = trace_text(*traced, clock_hz, TraceLayout::indented);
    // Rendering the parsed indented trace again must give the same bytes, so the indented writer
    // and the renderer agree on layout.
    EXPECT_EQ(indented, render_json_text(parse_json_text(indented).value()));
    // The compact layout differs only in whitespace: both parse to equal values.
    EXPECT_EQ(parse_json_text(trace_text(*traced, clock_hz, TraceLayout::compact)).value(),
              parse_json_text(indented).value());
  }
}

// Each event of the compact trace is one line, the JSON library's own compact text of that event:
// texts that need escapes, empty names and lists, repeated durations, a step too large for the
// event's first buffer.
TEST(StreamedJson, CompactTraceEventsAreTheLibrarysCompactText) {
  using quv_package::ProfileStep;
  ProfileStep escaped{
      .local_index = 4294967295,
      .operation = "op \"quoted\" \\ \x01\x1f\t",
      .kind = quv_package::StepKind::Idle,
      .kernel = "k\xe2\x9c\x93\n",
      .metadata = {{.name = "", .value = "\r\b\f"}, {.name = "n", .value = ""}},
      .exchange_activities = {{.fanout = 65535,
                               .paired = true,
                               .kind = quv_package::ExchangeActivityKind::PartnerBusy,
                               .start_cycle = 4294967295,
                               .end_cycle = 0}},
      .exchange_event_cycles = 7};
  // A step with every field at its default gives empty names and lists.
  ProfileStep unnamed{.kind = quv_package::StepKind::Synchronization};
  ProfileStep large = escaped;
  // A 40000-byte value of control characters, each escaped to six characters, makes one event far
  // larger than a first buffer.
  large.metadata.push_back({.name = "large", .value = std::string(40000, '\x02')});
  const quv_package::ProfileReport report{
      .clock_hz = 3,
      .tiles = {{.physical_tile = 9,
                 .samples = {{.step = escaped, .start_cycle = 4294967290, .end_cycle = 5},
                             {.step = unnamed, .start_cycle = 7, .end_cycle = 7},
                             {.step = large, .start_cycle = 8, .end_cycle = 1000},
                             {.step = unnamed, .start_cycle = 1000, .end_cycle = 1001},
                             // Durations met before, between other times.
                             {.step = unnamed, .start_cycle = 1001, .end_cycle = 1012},
                             {.step = unnamed, .start_cycle = 1012, .end_cycle = 1023}}},
                {.physical_tile = 0, .samples = {}}}};
  const std::string compact = trace_text(report, 7, TraceLayout::compact);
  std::vector<std::string> lines;
  // Splits on '\n' and requires every line, the last included, to end with one.
  for (std::size_t start = 0; start < compact.size();) {
    const std::size_t end = compact.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(compact.substr(start, end - start));
    start = end + 1;
  }
  // The event lines lie between the line that opens the list and the line that closes it.
  const auto begin = std::ranges::find(lines, "\"traceEvents\": [");
  const auto end = std::ranges::find(lines, "],");
  ASSERT_NE(begin, lines.end());
  ASSERT_NE(end, lines.end());
  // The process, two lines for each tile, one for each step.
  ASSERT_EQ(end - begin - 1, 1 + 2 * 2 + 6);
  for (auto line = begin + 1; line != end; ++line) {
    std::string_view event = *line;
    // Every event but the last is followed by a comma, which is removed before comparing.
    if (line + 1 != end) {
      ASSERT_TRUE(event.ends_with(',')) << event;
      event.remove_suffix(1);
    }
    // Each event line must equal the JSON library's compact dump of the parsed event, so escapes
    // and number forms match it exactly.
    EXPECT_EQ(event, parse_json_text(event).value().dump()) << event;
  }
  // The compact and indented traces must be the same document.
  EXPECT_EQ(parse_json_text(compact).value(),
            parse_json_text(trace_text(report, 7, TraceLayout::indented)).value());
}

// A large dump reaches its sink in bounded pieces that add up to the whole document, so `dump`
// never holds its whole text.
TEST(StreamedJson, HandsOnALargeDocumentInBoundedPieces) {
  quv_package::Application application = example_package();
  // 20000 symbols make the document far larger than one 64 KiB piece.
  for (std::uint32_t i = 0; i < 20000; ++i) {
    application.debug_symbols.push_back({.name = "symbol_" + std::to_string(i), .address = i});
  }
  // Dumped as `dump` does: opened in place, segment data straight from the package's bytes.
  Bytes bytes;
  ASSERT_TRUE(application.write(bytes).has_value());
  const auto view = quv_package::PackageView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  std::string joined;
  std::vector<std::size_t> pieces;
  // The sink records each piece's size and joins the pieces, so both the whole text and the piece
  // bounds can be checked.
  write_application_json(parts_of(*view), DataEncoding::hex, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    joined += piece;
  });
  EXPECT_EQ(joined, render_json_text(dump_document(application, DataEncoding::hex)));
  // More than ten pieces shows the text really was handed on in parts.
  ASSERT_GT(pieces.size(), 10U);
  // A piece is handed on as soon as it reaches 64 KiB, so it exceeds that by at most one value.
  EXPECT_LE(*std::ranges::max_element(pieces), 64U * 1024 + 1024);
}

// The package with tile `to`'s segments pointer leading to tile `from`'s segment list, which both
// tiles then share; tile `to`'s own list is left behind, unread.
Bytes with_shared_segments(const Bytes& package, unsigned from, unsigned to) {
  const WireView view(package);
  const auto root = view.root();
  // Finds the word of the first pointer in element `tile` of the list in root pointer 2.
  const auto pointer_of = [&](unsigned tile) {
    const auto element = view.element(root, 2, tile);
    return view.pointer_index(element, 0);
  };
  const std::size_t source = pointer_of(from);
  const std::size_t target = pointer_of(to);
  const Word pointer = view.word(source);
  // Decodes tile `from`'s pointer as in the chain above: signed offset without the tag, counted
  // from the next word.
  const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer)) >> 2;
  const auto list = static_cast<std::size_t>(static_cast<std::int64_t>(source) + 1 + offset);
  // Keeps the list's element size and count from the high half, sets the offset from tile `to`'s
  // slot to the same list, and tag 1, a list pointer.
  const Word shared = (pointer & ~Word{0xFFFFFFFF}) | pointer_offset(target, list) | 1U;
  Bytes bytes = package;
  // The first 8 bytes are the segment table of a single-segment frame, so word index w is at byte
  // 8 + 8w.
  std::memcpy(bytes.data() + 8 + 8 * target, &shared, sizeof shared);
  return bytes;
}

// Words of a tile's segment list as written: its tag, three words per segment, and the data.
std::uint64_t segment_list_bytes(const quv_package::TileImage& tile) {
  // One tag word for the list, three words for each segment element, then each segment's data
  // rounded up to whole words; for example, 10 data bytes take 2 words.
  std::uint64_t words = 1 + 3 * tile.segments.size();
  for (const auto& segment : tile.segments) words += (segment.data.size() + 7) / 8;
  return 8 * words;
}

std::uint64_t part_bytes(const quv_package::PackageSizes& sizes, std::string_view name) {
  const auto part = std::ranges::find(sizes.parts, name, &quv_package::PackagePart::name);
  // A part that is absent counts as 0 bytes, so a missing part compares as empty.
  return part == sizes.parts.end() ? 0 : part->bytes;
}

TEST(PackageSizes, CountEveryByteOnceAndWhatSharedPointersReadAgainApart) {
  const quv_package::Application example = example_package();
  const Bytes honest = package_bytes(example);
  // 60 links, too many for a reader that follows every path; the read below must still succeed.
  const Bytes chained = with_unknown_pointer_chain(honest, 60);
  const Bytes shared = with_shared_segments(honest, 0, 2);
  ASSERT_TRUE(quv_package::Application::read(chained).has_value());
  const auto honest_sizes = quv_package::measure_package(honest);
  ASSERT_TRUE(honest_sizes.has_value()) << honest_sizes.error();
  // For every package, the parts plus what was not read add up to the message size, which is the
  // file size: each byte is counted once.
  for (const auto* package : {&honest, &chained, &shared}) {
    const auto sizes = quv_package::measure_package(*package);
    ASSERT_TRUE(sizes.has_value()) << sizes.error();
    std::uint64_t total = sizes->not_read_bytes;
    for (const auto& part : sizes->parts) total += part.bytes;
    EXPECT_EQ(total, sizes->message_bytes);
    EXPECT_EQ(sizes->message_bytes, package->size());
  }
  EXPECT_EQ(honest_sizes->not_read_bytes, 0U);
  EXPECT_EQ(honest_sizes->read_twice_bytes, 0U);
  EXPECT_EQ(honest_sizes->parts.back().name, "header and framing");

  // The parts the schema names are the same, the header is one pointer longer; the old root (2 data
  // words, 12 pointers) and the 60 links are not read.
  auto chained_sizes = *quv_package::measure_package(chained);
  // The chained header holds one more root pointer, 8 bytes, which is removed before comparing
  // with the honest sizes.
  chained_sizes.parts.back().bytes -= 8;
  EXPECT_EQ(chained_sizes.parts, honest_sizes->parts);
  // 8 × (14 + 120) = 1072 bytes: the old root's 2 data words and 12 pointers, and 60 links of two
  // words each.
  EXPECT_EQ(chained_sizes.not_read_bytes, 8U * (14 + 60 * 2));
  EXPECT_EQ(chained_sizes.read_twice_bytes, 0U);

  // Tile 0's segment list and data count once under tiles, and once more as read twice; tile 2's
  // own list is not read. The header keeps its size.
  const auto shared_sizes = *quv_package::measure_package(shared);
  const std::uint64_t list0 = segment_list_bytes(example.tiles[0]);
  const std::uint64_t list2 = segment_list_bytes(example.tiles[2]);
  // Tile 0's list is counted once under tiles; the second reading through tile 2's pointer shows
  // only as read twice, so the total still matches the message size.
  EXPECT_EQ(shared_sizes.read_twice_bytes, list0);
  EXPECT_EQ(shared_sizes.not_read_bytes, list2);
  // Tiles lose exactly tile 2's own list, which is now counted as not read.
  EXPECT_EQ(part_bytes(shared_sizes, "tiles"), part_bytes(*honest_sizes, "tiles") - list2);
  EXPECT_EQ(part_bytes(shared_sizes, "header and framing"),
            part_bytes(*honest_sizes, "header and framing"));

  // Absent (null) lists count nothing.
  const auto bare_sizes =
      quv_package::measure_package(rebuilt(honest, [](schema::Application::Builder root) {
        // Disowning detaches the lists, so the root's pointers to them become null.
        static_cast<void>(root.disownDebugSymbols());
        static_cast<void>(root.disownDebugRegions());
      }));
  ASSERT_TRUE(bare_sizes.has_value());
  EXPECT_EQ(part_bytes(*bare_sizes, "debug info"), 0U);
}

class HostileInput : public ::testing::Test {
 protected:
  // Runs the built tool with the test's temporary folder as its working folder, so the relative
  // names below are found there.
  [[nodiscard]] quv_package::testing_support::ToolRun run(std::vector<std::string> args) const {
    return quv_package::testing_support::run_tool(
        {.program = QUVPKG_PATH, .args = std::move(args), .folder = folder_.path()});
  }

  // Each test gets its own folder, so the names written and checked in one test do not meet those
  // of another.
  const quv_package::testing_support::TemporaryFolder folder_{"quvpkg_hostile"};
};

TEST_F(HostileInput, RefusesEachWithOneClearLine) {
  const Bytes example = package_bytes(example_package());
  folder_.write("ex.quvpkg", example);
  folder_.write("empty.quvpkg", std::string_view());
  Bytes report;
  // Writes a profile report of the example, then a copy cut to its first 24 bytes.
  ASSERT_TRUE(example_package().profile_report(example_output_buffer(), 5)->write(report));
  folder_.write("run.prof", report);
  folder_.write("cut.prof", Bytes(report.begin(), report.begin() + 24));
  const std::string hex_dump = dump_text(example_package(), DataEncoding::hex);
  folder_.write("dump.json", hex_dump);
  // A hex dump relabelled "base64" is a base64 dump of other bytes where its texts decode; one of
  // 63 bytes, whose hex text cannot be base64, is refused, and the message says why.
  quv_package::Application odd = example_package();
  // 63 bytes give 126 hex digits; this segment's text is the one the check refuses.
  odd.tiles[0].segments[0].data.resize(63);
  auto relabelled = nlohmann::ordered_json::parse(dump_text(odd, DataEncoding::hex));
  relabelled["data_encoding"] = "base64";
  folder_.write("relabelled.json", relabelled.dump());
  folder_.write("deep.json", deeply_nested(90000));
  folder_.write("bad_name.quvpkg", rebuilt(example, [](schema::Application::Builder root) {
                  // 0xff can never appear in UTF-8; it sits at index 2, as the expected message
                  // says.
                  const char name[] = {'i', 'n', '\xff', '\0'};
                  root.getInputs()[0].setName(capnp::Text::Reader(name, sizeof name - 1));
                }));
  folder_.write("bad_kind.quvpkg", rebuilt(example, [](schema::Application::Builder root) {
                  // The raw enumerant 9 can only be written with the platform's builder.
                  root.getProfileTiles()[0].getSteps()[1].setKind(
                      static_cast<quv_package::profile_capnp::StepKind>(9));
                }));
  Bytes no_zero = example;
  const std::string compiler = example_package().compiler_version;
  const auto text = std::search(no_zero.begin(), no_zero.end(), compiler.begin(), compiler.end());
  ASSERT_NE(text, no_zero.end());
  // The byte just after the compiler version text, where its terminating zero stands, becomes 'x';
  // this relies on the first match being that text.
  text[static_cast<std::ptrdiff_t>(compiler.size())] = 'x';
  folder_.write("no_zero.quvpkg", no_zero);
  Bytes outside = example;
  {
    const WireView view(example);
    const std::size_t tiles = view.pointer_index(view.root(), 2);
    // Replaces the tiles pointer with a list pointer (tag 1) whose element size field is 7 and
    // whose count field is 12, and whose offset lands far past the end of the message.
    const Word far_away = Word{0x00FFFFF0U << 2U | 1U} | (Word{7} << 32U) | (Word{12} << 35U);
    std::memcpy(outside.data() + 8 + 8 * tiles, &far_away, sizeof far_away);
  }
  folder_.write("outside.quvpkg", outside);
  const Bytes truncated(example.begin(),
                        example.begin() + static_cast<std::ptrdiff_t>(example.size() / 2));
  folder_.write("truncated.quvpkg", truncated);
  Bytes foreign = example;
  const std::string target = "quv21";
  const auto target_at = std::search(foreign.begin(), foreign.end(), target.begin(), target.end());
  ASSERT_NE(target_at, foreign.end());
  // Changes the fifth character of the first "quv21" in the bytes, which the tool then refuses as
  // an incompatible header.
  target_at[4] = '9';
  folder_.write("foreign.quvpkg", foreign);
  const Bytes buffer = example_output_buffer();
  folder_.write("out.bin", buffer);
  // A buffer of 50 bytes, too short for the output that needs bytes 40..68.
  folder_.write("short.bin", Bytes(buffer.begin(), buffer.begin() + 50));

  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string warning = {};  // printed before the error
  };
  // Commands that read short.bin print this warning first, with the size the outputs describe.
  const std::string short_buffer_warning =
      "quvpkg: warning: 'short.bin': the runtime output buffer holds 50 bytes, but the outputs of "
      "'ex.quvpkg' describe " +
      std::to_string(buffer.size()) + "\n";
  const std::string cut = "message ends inside its segments: " + std::to_string(truncated.size()) +
                          " of " + std::to_string(example.size()) + " bytes present\n";
  const Case cases[] = {
      // The library's sentence, named after the file.
      {{"validate", "missing.quvpkg"}, "'missing.quvpkg': no such file or directory\n"},
      {{"validate", "truncated.quvpkg"}, "'truncated.quvpkg': " + cut},
      {{"validate", "foreign.quvpkg"}, "'foreign.quvpkg': incompatible package header\n"},
      {{"info", "foreign.quvpkg"}, "'foreign.quvpkg': incompatible package header\n"},
      {{"dump", "truncated.quvpkg"}, "'truncated.quvpkg': " + cut},
      {{"validate", "."}, "'.': is a directory\n"},
      {{"image", "ex.quvpkg", "--tile", "7", "-o", "tile.bin"}, "'ex.quvpkg': unknown tile 7\n"},
      {{"output", "ex.quvpkg", "--name", "nope", "--buffer", "out.bin", "-o", "nope.bin"},
       "'ex.quvpkg': application has no nope output binding (outputs: logits, profile.cycles)\n"},
      {{"output", "ex.quvpkg", "--name", "image", "--buffer", "out.bin", "-o", "image.bin"},
       "'ex.quvpkg': application has no image output binding (outputs: logits, "
       "profile.cycles)\n"},
      {{"output", "ex.quvpkg", "--name", "profile.cycles", "--buffer", "short.bin", "-o", "c.bin"},
       "'short.bin': output profile.cycles needs bytes 40..68 of the runtime output buffer, "
       "which holds 50 bytes\n",
       short_buffer_warning},
      {{"profile", "ex.quvpkg", "--buffer", "short.bin", "--clock-hz", "5", "-o", "r.prof"},
       "'ex.quvpkg': profile binding exceeds runtime output\n",
       short_buffer_warning},
      {{"profile", "show", "empty.quvpkg"}, "'empty.quvpkg': the input is empty\n"},
      // Another kind of file, crafted messages and names that would act on a terminal.
      {{"profile", "show", "ex.quvpkg"},
       "'ex.quvpkg' is an application package, not a profile report\n"},
      {{"profile", "trace", "ex.quvpkg", "-o", "t.json"},
       "'ex.quvpkg' is an application package, not a profile report\n"},
      {{"info", "run.prof"}, "'run.prof' is a profile report, not an application package\n"},
      {{"dump", "run.prof"}, "'run.prof' is a profile report, not an application package\n"},
      {{"info", "dump.json"},
       "'dump.json' is JSON text, not an application package (pack makes a package from a dump)\n"},
      {{"profile", "show", "dump.json"}, "'dump.json' is JSON text, not a profile report\n"},
      {{"pack", "ex.quvpkg", "-o", "p.quvpkg"},
       "'ex.quvpkg': not JSON: byte 0 is a NUL byte, so this is a binary file; pack reads the JSON "
       "that dump writes\n"},
      {{"pack", "deep.json", "-o", "p.quvpkg"},
       "'deep.json': parse error at line 1, column 75: nested deeper than 64 levels\n"},
      {{"pack", "relabelled.json", "-o", "p.quvpkg"},
       "'relabelled.json': tiles[0].segments[0].data: base64 data that uses only hexadecimal "
       "digits, as hex data does; check data_encoding (\"hex\" or \"base64\")\n"},
      {{"validate", "bad_name.quvpkg"},
       "'bad_name.quvpkg': inputs[0].name: invalid utf-8 sequence of 1 byte from index 2\n"},
      {{"info", "bad_kind.quvpkg"},
       "'bad_kind.quvpkg': profile_tiles[0].steps[1].kind: enumerant 9 is not in the schema\n"},
      {{"dump", "no_zero.quvpkg"},
       "'no_zero.quvpkg': compiler_version: a text lacks its terminating zero\n"},
      {{"validate", "outside.quvpkg"},
       "'outside.quvpkg': tiles: a pointer points outside the message\n"},
      {{"validate", "empty.quvpkg"}, "'empty.quvpkg': the input is empty\n"},
      {{"profile", "show", "cut.prof"},
       "'cut.prof': message ends inside its segments: 24 of " + std::to_string(report.size()) +
           " bytes present\n"},
      {{"validate", "a\x1b]0;title\x07\n\r\tb"},
       "'a\\u{1b}]0;title\\u{7}\\n\\r\\tb': no such file or directory\n"},
  };
  // Each refusal exits with status 1, prints nothing on standard output, and on standard error
  // prints the optional warning and then exactly one error line.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.warning + "quvpkg: error: " + c.err);
  }
  // The refused pack and trace commands must not create their output files.
  EXPECT_FALSE(fs::exists(folder_ / "p.quvpkg"));
  EXPECT_FALSE(fs::exists(folder_ / "t.json"));
  // No refused command left a file behind.
  std::set<std::string> names;
  // Listing the whole folder also catches temporary or partial files under other names.
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    names.insert(entry.path().filename());
  EXPECT_EQ(names,
            (std::set<std::string>{"ex.quvpkg", "empty.quvpkg", "run.prof", "cut.prof", "dump.json",
                                   "relabelled.json", "deep.json", "bad_name.quvpkg",
                                   "bad_kind.quvpkg", "no_zero.quvpkg", "outside.quvpkg",
                                   "truncated.quvpkg", "foreign.quvpkg", "out.bin", "short.bin"}));
}

TEST_F(HostileInput, InfoEndsOnSharedUnknownPointersAndEscapesNames) {
  quv_package::Application application = example_package();
  // Escape sequences that would clear the screen and set a terminal title if printed raw.
  application.inputs[0].name = "\x1b[2J\x1b]0;owned\x07";
  application.debug_symbols[0].name = "line\nbreak\\";
  // The 60-link chain: info must finish instead of following 2^60 paths.
  folder_.write("chain.quvpkg", with_unknown_pointer_chain(package_bytes(application), 60));
  const auto info = run({"info", "chain.quvpkg"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(info.out.find('\x07'), std::string::npos);
  EXPECT_NE(info.out.find("  input   \\u{1b}[2J\\u{1b}]0;owned\\u{7} "), std::string::npos)
      << info.out;
  // A newline and a backslash in a name are shown as \n and \\.
  EXPECT_NE(info.out.find("  line\\nbreak\\\\ = 0x"), std::string::npos) << info.out;
  // 1072 bytes not read, as in the sizes test: the old root's 14 words and 120 link words.
  EXPECT_NE(info.out.find("  not read" + std::string(20, ' ') + "1072   32.4%\n"),
            std::string::npos)
      << info.out;

  // Two tiles sharing one segment list: the second reading of it shows apart from the total.
  folder_.write("shared.quvpkg", with_shared_segments(package_bytes(example_package()), 0, 2));
  const auto shared = run({"info", "shared.quvpkg"});
  ASSERT_EQ(shared.status, 0) << shared.err;
  // Tile 0's list, read again through tile 2's pointer, is shown on its own line and not in the
  // total.
  EXPECT_NE(shared.out.find("  read twice" + std::string(19, ' ') +
                            "136  (again, through shared "
                            "pointers)\n"),
            std::string::npos)
      << shared.out;

  const auto json = run({"info", "chain.quvpkg", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto summary = nlohmann::json::parse(json.out);
  // The JSON summary reports the same counts, and the name is the real string, decoded by the JSON
  // parser and no longer escaped for the terminal.
  EXPECT_EQ(summary["encoded_bytes"]["not read"], 1072);
  EXPECT_EQ(summary["read_twice_bytes"], 0);
  EXPECT_EQ(summary["bindings"][0]["name"], application.inputs[0].name);
}

TEST_F(HostileInput, HonestBase64OfZeroBytesStillPacks) {
  quv_package::Application application = example_package();
  for (auto& tile : application.tiles) {
    // Zero bytes encode in base64 as 'A' characters, which are hexadecimal digits too; such honest
    // base64 must not be refused as relabelled hex.
    for (auto& segment : tile.segments) std::ranges::fill(segment.data, std::uint8_t{0});
  }
  const Bytes package = package_bytes(application);
  folder_.write("zeros.json", dump_text(application, DataEncoding::base64));
  const auto pack = run({"pack", "zeros.json", "-o", "zeros.quvpkg"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  // Packing the dump gives back the package byte for byte.
  EXPECT_EQ(folder_.read("zeros.quvpkg"), package);
}

}  // namespace
}  // namespace quvpkg
