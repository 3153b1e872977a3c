// quvpkg as a user runs it: command lines in, exit status, standard output, standard error and
// files out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "example_package.hpp"
#include "fixtures.hpp"
#include "quv_package/package_trailer.hpp"
#include "quv_package/quv_package.hpp"
#include "temporary_folder.hpp"
#include "test_keys.hpp"
#include "tool_process.hpp"

namespace quv_package {
namespace {

namespace fs = std::filesystem;
using testing_support::ToolRun;
using testing_support::written;
using Bytes = std::vector<std::uint8_t>;

// A package that exercises the corners of the JSON layout: numbers beyond 2^53, all 64 bits set,
// non-ASCII and escaped texts, empty data, every enumerant, a wrapped counter.
Application corner_package() {
  // Every field is set to an edge value, so that a dump and pack of this package must keep each
  // one exactly.
  Application application;
  application.compiler_version = "c\xc3\xbc \"quoted\"\n\ttab \xe2\x9c\x93";
  // The tile number and entry point sit at the top of the 32-bit range. The first segment is empty
  // with all flag bits set; the second holds 5 bytes of a 16-byte memory size.
  application.tiles = {TileImage{
      .physical_tile = 0xfffffffe,
      .entry_point = 0xffffffff,
      .command_address = 0,
      .diagnostic_address = 1,
      .segments = {Segment{.address = 0x4c000, .memory_size = 0, .data = {}, .flags = 0xffffffff},
                   Segment{.address = 0xe7ff0,
                           .memory_size = 16,
                           .data = {0x00, 0xff, 0x7f, 0x80, 0x3e},
                           .flags = 0}}}};
  // The file offset is beyond 2^53 and the shape includes a 0. The empty dtype checks that an
  // empty text survives.
  application.outputs = {Binding{.name = "far",
                                 .dtype = "",
                                 .shape = {0xffffffff, 0},
                                 .slices = {RegionSlice{.tile = 0xfffffffe,
                                                        .tile_address = 0xe7ff0,
                                                        .file_offset = 0xffffffff00000001,
                                                        .size = 16}}}};
  // The page index 9 is repeated in the attach order, and the size and offsets sit near 2^64. A
  // call with no outputs and an empty output batch list checks that empty lists survive.
  application.host_exchange =
      HostExchange{.startup_mark = 7,
                   .command_page = 9,
                   .command_offset = 0xfffffffffffffff0,
                   .pages = {HostPage{.index = 9, .size = 0xffffffffffffffff}},
                   .attach_order = {9, 9},
                   .calls = {HostCall{.name = "call",
                                      .command = 1,
                                      .phases = 2,
                                      .inputs = {HostSlice{.page = 9,
                                                           .page_offset = 0xfffffffffffffff0,
                                                           .file_offset = 0xfffffffffffffff0,
                                                           .size = 15}},
                                      .outputs = {},
                                      .invocations = 0xffffffff,
                                      .input_batch_ends = {1},
                                      .output_batch_ends = {}}}};
  // Metadata with an empty key and value, and an exchange activity whose end counter is below its
  // start, as a wrapped counter leaves it.
  ProfileStep step{
      .local_index = 0,
      .phase = 0xffffffff,
      .epoch = 3,
      .operation = "",
      .kind = StepKind::Idle,
      .kernel = "k",
      .metadata = {{"", ""}, {"a", "b"}},
      .exchange_activities = {ProfileExchangeActivity{.fanout = 0xffff,
                                                      .paired = true,
                                                      .kind = ExchangeActivityKind::PartnerBusy,
                                                      .start_cycle = 0xffffffff,
                                                      .end_cycle = 0}},
      .exchange_event_cycles = 0xffffffff};
  application.profile_tiles = {TileProfilePlan{.physical_tile = 0xfffffffe, .steps = {step}}};
  // An address near the top of 32 bits and a region bound to no tile.
  application.debug_regions = {DebugRegion{
      .physical_tile = debug_region_no_tile, .address = 0xfffffff0, .size = 0xf, .name = "top"}};
  return application;
}

// Collects the elements of the top-level "traceEvents" array from a streaming parse, each built
// as its closing bracket arrives, and the top-level keys; everything else is skipped.
class TraceEventCollector {
 public:
  using json = nlohmann::json;

  // Each complete element of "traceEvents", in arrival order.
  json events = json::array();
  // Keys of the root object only, in document order; keys inside nested objects are not recorded.
  std::vector<std::string> top_level_keys;
  // The parser's message after a failure. sax_parse then returns false.
  std::string error;

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const std::string& /*text*/) { return value(v); }
  bool string(std::string& v) { return value(v); }
  // Binary values never occur in JSON text, so any such callback stops the parse.
  bool binary(json::binary_t& /*bytes*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open(json::object()); }
  // The array under the root's "traceEvents" key is entered without building a container. Its
  // elements then become the separate events.
  bool start_array(std::size_t /*size*/) {
    if (open_.empty() && depth_ == 1 && last_top_level_key_ == "traceEvents") {
      in_events_ = true;
      ++depth_;
      return true;
    }
    return open(json::array());
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // A key directly in the root is recorded as top-level. Any other key is remembered in key_ for
  // the next value in the innermost open object.
  bool key(std::string& name) {
    if (open_.empty() && depth_ == 1) {
      top_level_keys.push_back(name);
      last_top_level_key_ = name;
    } else {
      key_ = name;
    }
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const json::exception& failure) {
    error = failure.what();
    return false;
  }

 private:
  struct Open {
    json container;
    // Restored to key_ when this container closes, because keys inside it have overwritten key_ by
    // then.
    std::string key;  // its key in the enclosing object
  };

  // True only between the elements of "traceEvents": depth 1 is the root object and depth 2 is
  // that array.
  [[nodiscard]] bool at_events() const { return in_events_ && depth_ == 2; }

  // Outside an event being built, a container is only counted in depth_ and its contents are
  // dropped, as with "otherData". At the events level, or inside an event, it is pushed onto open_
  // and filled.
  bool open(json container) {
    if (open_.empty() && !at_events()) {
      ++depth_;
    } else {
      open_.push_back({std::move(container), key_});
    }
    return true;
  }

  // With nothing open, the close belongs to a counted container; closing "traceEvents" itself also
  // ends the events. Otherwise the finished container is handed to value() under its restored key,
  // so it becomes either an event or part of its parent.
  bool close() {
    if (open_.empty()) {
      if (at_events()) in_events_ = false;
      --depth_;
      return true;
    }
    Open done = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(done.key);
    return value(std::move(done.container));
  }

  // Scalars outside any event are discarded unless they are direct elements of "traceEvents", such
  // as the root's "displayTimeUnit" string.
  bool value(json v) {
    if (open_.empty()) {
      if (at_events()) events.push_back(std::move(v));
      return true;
    }
    json& parent = open_.back().container;
    if (parent.is_object()) {
      parent[key_] = std::move(v);
    } else {
      parent.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Open> open_;  // the containers of the event being built, innermost last
  std::string key_;
  std::string last_top_level_key_;
  // Incremented and decremented in step with start and end callbacks outside events, so the check
  // against 1 and 2 stays correct after nested containers elsewhere.
  std::size_t depth_ = 0;  // containers entered outside the events
  bool in_events_ = false;
};

class QuvpkgCli : public ::testing::Test {
 protected:
  // Every test starts from the example package and its output buffer, written by the tool itself
  // into the temporary folder. example_ keeps the package's bytes for comparison.
  void SetUp() override {
    const ToolRun example = run({"example", "-o", "ex.quvpkg", "--buffer", "out.bin"});
    ASSERT_EQ(example.status, 0) << example.err;
    example_ = folder_.read("ex.quvpkg");
  }

  // Runs the tool in the temporary folder, with optional standard input and extra environment
  // variables.
  ToolRun run(std::vector<std::string> args, std::string input = {},
              std::vector<std::pair<std::string, std::string>> environment = {}) const {
    return testing_support::run_tool({.program = QUVPKG_PATH,
                                      .args = std::move(args),
                                      .folder = folder_.path(),
                                      .input = std::move(input),
                                      .environment = std::move(environment)});
  }

  std::string read_text(const std::string& name) const {
    const Bytes bytes = folder_.read(name);
    return std::string(bytes.begin(), bytes.end());
  }
  // Names in the folder, used to show that a failed command leaves no stray temporary file.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      names.insert(entry.path().filename());
    return names;
  }
  // The dump uses the default data encoding, which is hex: the "bad hex" case below relies on
  // this. EXPECT rather than ASSERT, so parse still runs on whatever was printed.
  nlohmann::json dump_json() const {
    const ToolRun dump = run({"dump", "ex.quvpkg"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    return nlohmann::json::parse(dump.out);
  }

  const testing_support::TemporaryFolder folder_{"quvpkg_cli_test"};
  Bytes example_;
};

// Usage errors say what was wrong, with a hint where one helps and without echoing runaway
// arguments whole.
TEST_F(QuvpkgCli, RefusesUsageErrorsWithStatusTwo) {
  // A package whose name starts with a dash, so the hint to put "--" before it can be tried
  // afterwards.
  folder_.write("-x.quvpkg", example_);
  // 100,000 digits check that an error message shows only the first 32 bytes and the argument's
  // length.
  const std::string digits(100000, '1');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Global options before an unknown command do not change its message. Numbers are whole decimals
  // only: a sign, a hex prefix, or a value one past the 32-bit or 64-bit limit is refused, and 0
  // Hz gets its own message.
  const Case cases[] = {
      {{"bogus"},
       "unknown command 'bogus' (commands: diff, dump, example, image, info, output, pack, "
       "profile, seal, sign, validate, verify)"},
      {{"-v", "--log-level", "info", "bogus", "x"},
       "unknown command 'bogus' (commands: diff, dump, example, image, info, output, pack, "
       "profile, seal, sign, validate, verify)"},
      {{"validate", "-x.quvpkg"},
       "PACKAGE is required (to name the file '-x.quvpkg', put '--' before it)"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof", "--clock-hz", "-5"},
       "--clock-hz: -5 is not a whole number from 1 to 18446744073709551615"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof", "--clock-hz",
        "18446744073709551616"},
       "--clock-hz: 18446744073709551616 is not a whole number from 1 to 18446744073709551615"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof", "--clock-hz", "0x10"},
       "--clock-hz: 0x10 is not a whole number from 1 to 18446744073709551615"},
      {{"profile", "trace", "r.prof", "-o", "t.json", "--clock-hz", "+7"},
       "--clock-hz: +7 is not a whole number from 1 to 18446744073709551615"},
      {{"image", "ex.quvpkg", "--tile", digits, "-o", "t.bin"},
       "--tile: " + digits.substr(0, 32) +
           "... (100000 bytes) is not a whole number from 0 to 4294967295"},
      {{"dump", "ex.quvpkg", "--data", digits},
       "--data: " + digits.substr(0, 32) + "... (100000 bytes) not in {hex,base64,omit}"},
      {{}, "A subcommand is required"},
      {{"image", "ex.quvpkg", "-o", "tile.bin"}, "--tile is required"},
      {{"image", "ex.quvpkg", "--tile", "-1", "-o", "tile.bin"},
       "--tile: -1 is not a whole number from 0 to 4294967295"},
      {{"image", "ex.quvpkg", "--tile", "4294967296", "-o", "tile.bin"},
       "--tile: 4294967296 is not a whole number from 0 to 4294967295"},
      {{"dump", "ex.quvpkg", "--data", "octal"}, "--data: octal not in {hex,base64,omit}"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "-o", "r.prof"},
       "profile: PACKAGE, --buffer, --clock-hz and -o are required (or use 'profile show', "
       "'profile trace' or 'profile diff')"},
      {{"profile", "ex.quvpkg", "--buffer", "out.bin", "--clock-hz", "0", "-o", "r.prof"},
       "--clock-hz: the clock frequency must not be 0 Hz"},
      {{"profile", "trace", "r.prof", "-o", "t.json", "--clock-hz", "0"},
       "--clock-hz: the clock frequency must not be 0 Hz"},
      {{"validate", "ex.quvpkg", "extra"}, "The following argument was not expected: extra"},
  };
  for (const auto& c : cases) {
    // Cut short so that the trace of the 100,000-digit case stays readable.
    std::string line;  // the command line, each argument cut to 40 bytes
    for (const auto& argument : c.args) line += argument.substr(0, 40) + " ";
    SCOPED_TRACE(line);
    const ToolRun result = run(c.args);
    // Usage errors give status 2, print nothing to standard output, and end with the same help
    // hint.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quvpkg: error: " + c.message + "\nRun 'quvpkg --help' for more information.\n");
  }
  // A log level from the environment is checked as if it were --log-level and is reported under
  // that name.
  const ToolRun bad_level = run({"validate", "ex.quvpkg"}, {}, {{"QUVPKG_LOG", "loud"}});
  EXPECT_EQ(bad_level.status, 2);
  EXPECT_EQ(bad_level.err,
            "quvpkg: error: --log-level: loud not in {trace,debug,info,warn,error,off}\n"
            "Run 'quvpkg --help' for more information.\n");
  // What the hints and limits point to works.
  EXPECT_EQ(run({"validate", "--", "-x.quvpkg"}).out, "ok\n");
  // The largest 64-bit clock is accepted, so the range in the message is exact.
  const ToolRun largest = run({"profile", "ex.quvpkg", "--buffer", "out.bin", "--clock-hz",
                               "18446744073709551615", "-o", "r.prof"});
  EXPECT_EQ(largest.status, 0) << largest.err;
}

TEST_F(QuvpkgCli, AnswersHelpVersionAndValidate) {
  const ToolRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "quvpkg 0.1.0\npackages: target quv21, schema version 5; profile reports: schema "
            "version 5\n");
  const ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"info", "validate", "dump", "pack", "image", "output", "profile", "diff", "example"}) {
    // Each command must appear in the overview on its own line, indented two spaces and followed
    // by a space.
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
  const ToolRun pack_help = run({"pack", "--help"});
  EXPECT_EQ(pack_help.status, 0);
  EXPECT_NE(pack_help.out.find("Usage: quvpkg pack [OPTIONS] JSON"), std::string::npos);

  const ToolRun validate = run({"validate", "ex.quvpkg"});
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.out, "ok\n");
  EXPECT_EQ(validate.err, "");
  // "-" reads the package from standard input.
  const ToolRun from_stdin = run({"validate", "-"}, std::string(example_.begin(), example_.end()));
  EXPECT_EQ(from_stdin.out, "ok\n");
}

TEST_F(QuvpkgCli, PackOfDumpGivesTheSameBytes) {
  folder_.write("corner.quvpkg", written(corner_package()));
  // Every segment's base64 text uses only hexadecimal digits, as a hex dump's texts do: "0123".
  Application hex_like = quvpkg::example_package();
  for (auto& tile : hex_like.tiles) {
    // Every segment's data becomes three bytes whose base64 text could pass for hex. The round
    // trip then shows that pack decodes by data_encoding and not by how the text looks.
    for (auto& segment : tile.segments) segment.data = {0xd3, 0x5d, 0xb7};
  }
  folder_.write("hex_like.quvpkg", written(hex_like));
  // Each package is dumped in both encodings. Packing each dump must rebuild the original file
  // byte for byte.
  for (const std::string package : {"ex.quvpkg", "corner.quvpkg", "hex_like.quvpkg"}) {
    for (const std::string data : {"hex", "base64"}) {
      SCOPED_TRACE(package + " " + data);
      const ToolRun dump = run({"dump", package, "--data", data, "-o", "dump.json"});
      ASSERT_EQ(dump.status, 0) << dump.err;
      const auto document = nlohmann::json::parse(read_text("dump.json"));
      EXPECT_EQ(document["format"], "quv_package.application/1");
      EXPECT_EQ(document["data_encoding"], data);
      const ToolRun pack = run({"pack", "dump.json", "-o", "packed.quvpkg"});
      ASSERT_EQ(pack.status, 0) << pack.err;
      EXPECT_EQ(pack.out, "");
      EXPECT_EQ(folder_.read("packed.quvpkg"), folder_.read(package));
    }
  }
  // 64-bit numbers are written exactly, beyond what a double holds.
  const ToolRun corner = run({"dump", "corner.quvpkg"});
  // 0xffffffff00000001 and 2^64-1 appear as exact decimal integers. The corner segment's five
  // bytes appear as hex, the default encoding.
  EXPECT_NE(corner.out.find("\"file_offset\": 18446744069414584321"), std::string::npos);
  EXPECT_NE(corner.out.find("\"size\": 18446744073709551615"), std::string::npos);
  EXPECT_NE(corner.out.find("\"data\": \"00ff7f803e\""), std::string::npos);

  // Through standard input and output.
  const ToolRun dump =
      run({"dump", "-", "--data", "base64"}, std::string(example_.begin(), example_.end()));
  ASSERT_EQ(dump.status, 0);
  // "-" for both input and output, so the packed bytes come back on standard output.
  const ToolRun pack = run({"pack", "-", "-o", "-"}, dump.out);
  ASSERT_EQ(pack.status, 0);
  EXPECT_EQ(Bytes(pack.out.begin(), pack.out.end()), example_);
}

TEST_F(QuvpkgCli, PackRefusesFaultyJsonByPath) {
  const nlohmann::json good = dump_json();
  struct Case {
    std::string name;
    nlohmann::json document;
    std::string message;
  };
  std::vector<Case> cases;
  // Each case copies the good dump and applies one change. The message names the JSON path of the
  // fault.
  const auto with = [&](std::string name, auto change, std::string message) {
    nlohmann::json document = good;
    change(document);
    cases.push_back({std::move(name), std::move(document), std::move(message)});
  };
  with(
      "wrong type", [](auto& d) { d["tiles"][0]["segments"][1]["address"] = "0x50000"; },
      "tiles[0].segments[1].address: expected an unsigned 32-bit number");
  with(
      "out of range", [](auto& d) { d["tiles"][1]["physical_tile"] = 4294967296ULL; },
      "tiles[1].physical_tile: 4294967296 does not fit in an unsigned 32-bit number");
  with(
      "negative", [](auto& d) { d["host_exchange"]["command_offset"] = -1; },
      "host_exchange.command_offset: expected an unsigned 64-bit number");
  with(
      "missing field", [](auto& d) { d["outputs"][1].erase("dtype"); },
      "outputs[1].dtype: missing field");
  with(
      "unknown field", [](auto& d) { d["debug_symbols"][0]["adress"] = 1; },
      "debug_symbols[0].adress: unknown field");
  with(
      "unknown enumerant", [](auto& d) { d["profile_tiles"][0]["steps"][1]["kind"] = "compute"; },
      "profile_tiles[0].steps[1].kind: expected one of Exchange, Compute, Synchronization, Idle");
  with(
      "bad hex", [](auto& d) { d["tiles"][0]["segments"][0]["data"] = "abc"; },
      "tiles[0].segments[0].data: invalid hex data");
  with(
      "unknown format", [](auto& d) { d["format"] = "quv_package.application/2"; },
      "format: unknown format \"quv_package.application/2\", expected "
      "\"quv_package.application/1\"");
  with(
      "no format", [](auto& d) { d.erase("format"); }, "format: missing field");
  with(
      "omitted data", [](auto& d) { d["data_encoding"] = "omitted"; },
      "data_encoding: this dump omits segment data; pack needs a dump made with --data hex or "
      "--data base64");
  with(
      "not an object", [](auto& d) { d = nlohmann::json::array(); }, "(root): expected an object");
  with(
      "invalid package", [](auto& d) { d["tiles"] = nlohmann::json::array(); },
      "application has no tiles");
  // Passing JSON checks is not enough: pack also checks the package itself. Moving tile 2's
  // segment to 0x1000 gives the message with its computed end, 0x1000 + 512 = 0x1200.
  with(
      "invalid segment", [](auto& d) { d["tiles"][2]["segments"][0]["address"] = 0x1000; },
      "invalid segment on tile 2: address=0x1000 end=0x1200 memory_size=512 data_size=32");

  // An existing output file that each refused pack must leave untouched.
  folder_.write("previous.quvpkg", "previous contents");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.write("case.json", c.document.dump());
    const ToolRun pack = run({"pack", "case.json", "-o", "previous.quvpkg"});
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.err, "quvpkg: error: 'case.json': " + c.message + "\n");
    // A refused pack leaves the existing output as it was, and no temporary file behind.
    EXPECT_EQ(read_text("previous.quvpkg"), "previous contents");
    // Only the fixture's two files and this test's two remain, so no temporary file has survived.
    EXPECT_EQ(files(),
              (std::set<std::string>{"ex.quvpkg", "out.bin", "case.json", "previous.quvpkg"}));
  }

  // The text stops after the first key, so the parser reports the end of input at column 12.
  folder_.write("broken.json", "{\"format\": ");
  const ToolRun broken = run({"pack", "broken.json", "-o", "previous.quvpkg"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err,
            "quvpkg: error: 'broken.json': parse error at line 1, column 12: syntax error while "
            "parsing value - unexpected end of input; expected '[', '{', or a literal\n");
  folder_.write("good.json", good.dump());
  // Writing into a folder that does not exist fails with the path of the output.
  const ToolRun into_missing_folder = run({"pack", "good.json", "-o", "no/such/p.quvpkg"});
  EXPECT_EQ(into_missing_folder.status, 1);
  EXPECT_EQ(into_missing_folder.err,
            "quvpkg: error: 'no/such/p.quvpkg': no such file or directory\n");
}

TEST_F(QuvpkgCli, TraceHasOneTrackPerTileStartingAtZero) {
  // 500 MHz means 2 ns per cycle, so durations in microseconds are cycles × 0.002.
  ASSERT_EQ(run({"profile", "ex.quvpkg", "--buffer", "out.bin", "--clock-hz", "500000000", "-o",
                 "run.prof"})
                .status,
            0);
  const ToolRun trace = run({"profile", "trace", "run.prof", "-o", "trace.json"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  const auto document = nlohmann::json::parse(read_text("trace.json"));
  ASSERT_TRUE(document["traceEvents"].is_array());

  std::map<std::uint32_t, std::vector<nlohmann::json>> slices;
  std::map<std::uint32_t, std::string> thread_names;
  // Metadata events ("M") name each tile's track. Complete events ("X") are the slices, collected
  // per track in file order.
  for (const auto& event : document["traceEvents"]) {
    ASSERT_TRUE(event.contains("ph") && event.contains("pid") && event.contains("tid")) << event;
    if (event["ph"] == "M" && event["name"] == "thread_name") {
      thread_names[event["tid"]] = event["args"]["name"];
    } else if (event["ph"] == "X") {
      ASSERT_TRUE(event["ts"].is_number() && event["dur"].is_number()) << event;
      slices[event["tid"]].push_back(event);
    }
  }
  EXPECT_EQ(thread_names, (std::map<std::uint32_t, std::string>{{0, "tile 0"}, {1, "tile 1"}}));
  ASSERT_EQ(slices[0].size(), 3U);
  ASSERT_EQ(slices[1].size(), 2U);
  // Tile 0's counters are 1000, 1600, 5600, 5900: 2 ns per cycle at 500 MHz.
  EXPECT_EQ(slices[0][0]["name"], "load_image / dma_in");
  EXPECT_EQ(slices[0][0]["args"]["kernel"], "dma_in");
  EXPECT_EQ(slices[0][0]["args"]["metadata"][0]["value"], "input");
  EXPECT_DOUBLE_EQ(slices[0][0]["ts"].get<double>(), 0.0);
  // 1600 - 1000 = 600 cycles × 2 ns = 1.2 µs, and the next slice starts there. The third starts at
  // (5600 - 1000) × 2 ns = 9.2 µs after the first counter.
  EXPECT_DOUBLE_EQ(slices[0][0]["dur"].get<double>(), 1.2);
  EXPECT_DOUBLE_EQ(slices[0][1]["ts"].get<double>(), 1.2);
  EXPECT_DOUBLE_EQ(slices[0][2]["ts"].get<double>(), 9.2);
  EXPECT_EQ(slices[0][2]["name"], "barrier");
  // Tile 1's counter wraps in its first step: 0xffffff00 to 0x300 is 0x400 cycles, not negative.
  EXPECT_DOUBLE_EQ(slices[1][0]["ts"].get<double>(), 0.0);
  EXPECT_EQ(slices[1][0]["args"]["cycles"], 0x400);
  // 0x400 = 1024 cycles × 2 ns = 2.048 µs; the second step's 512 cycles make 1.024 µs.
  EXPECT_DOUBLE_EQ(slices[1][0]["dur"].get<double>(), 2.048);
  EXPECT_DOUBLE_EQ(slices[1][1]["ts"].get<double>(), 2.048);
  EXPECT_DOUBLE_EQ(slices[1][1]["dur"].get<double>(), 1.024);

  // Another clock on the command line replaces the report's.
  ASSERT_EQ(
      run({"profile", "trace", "run.prof", "-o", "fast.json", "--clock-hz", "1000000000"}).status,
      0);
  const auto fast = nlohmann::json::parse(read_text("fast.json"));
  // Finds the first event whose "ph" is "X". At 1 GHz its 600 cycles make 0.6 µs.
  const auto first_slice =
      std::ranges::find(fast["traceEvents"], "X", [](const auto& e) { return e["ph"]; });
  EXPECT_DOUBLE_EQ((*first_slice)["dur"].get<double>(), 0.6);

  // A report without a clock cannot be put on a time axis unless one is given.
  Bytes clockless;
  // A report with a clock of 0 and no tiles, written by the library.
  ASSERT_TRUE((ProfileReport{.clock_hz = 0, .tiles = {}}).write(clockless).has_value());
  folder_.write("clockless.prof", clockless);
  const ToolRun refused = run({"profile", "trace", "clockless.prof", "-o", "t.json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "quvpkg: error: 'clockless.prof': the report's clock frequency is 0 Hz, so cycles "
            "cannot be turned into time; give one with --clock-hz\n");
  // The refusal comes before any output is created.
  EXPECT_FALSE(fs::exists(folder_ / "t.json"));
  EXPECT_EQ(run({"profile", "trace", "clockless.prof", "-o", "t.json", "--clock-hz", "1"}).status,
            0);
}

TEST_F(QuvpkgCli, TraceIsOneEventPerLineUnlessIndented) {
  ASSERT_EQ(run({"profile", "ex.quvpkg", "--buffer", "out.bin", "--clock-hz", "500000000", "-o",
                 "run.prof"})
                .status,
            0);
  ASSERT_EQ(run({"profile", "trace", "run.prof", "-o", "compact.json"}).status, 0);
  ASSERT_EQ(run({"profile", "trace", "run.prof", "-o", "indented.json", "--indent"}).status, 0);
  const std::string compact = read_text("compact.json");
  const std::string indented = read_text("indented.json");
  const auto document = nlohmann::json::parse(indented);
  // Both layouts hold the same JSON value.
  EXPECT_EQ(nlohmann::json::parse(compact), document);
  EXPECT_TRUE(indented.starts_with("{\n  \"traceEvents\": [\n    {\n      \"name\": "));

  // One event per line, nothing indented: the events' lines and the eight of the object around.
  EXPECT_EQ(compact.find("\n "), std::string::npos);
  // Newlines are counted in the compact file only.
  EXPECT_EQ(std::ranges::count(compact, '\n'),
            static_cast<std::ptrdiff_t>(document["traceEvents"].size()) + 8);

  // A streaming parser reads it back equal, event by event, and finds the layout trace viewers
  // import: an object whose "traceEvents" array holds complete events and their metadata.
  TraceEventCollector collector;
  // The streaming parse uses the collector above, so each event is checked as it arrives rather
  // than from the whole parsed document.
  ASSERT_TRUE(nlohmann::json::sax_parse(compact, &collector)) << collector.error;
  EXPECT_EQ(collector.events, document["traceEvents"]);
  EXPECT_EQ(collector.top_level_keys,
            (std::vector<std::string>{"traceEvents", "displayTimeUnit", "otherData"}));
  ASSERT_FALSE(collector.events.empty());
  for (const auto& event : collector.events) {
    ASSERT_TRUE(event["pid"].is_number_unsigned() && event["tid"].is_number_unsigned()) << event;
    ASSERT_TRUE(event["name"].is_string()) << event;
    if (event["ph"] == "X") {
      EXPECT_TRUE(event["ts"].is_number() && event["dur"].is_number()) << event;
    } else {
      EXPECT_EQ(event["ph"], "M") << event;
      EXPECT_TRUE(event["args"].is_object()) << event;
    }
  }
  // Tile 0's three slices plus tile 1's two.
  EXPECT_EQ(std::ranges::count(collector.events, "X", [](const auto& e) { return e["ph"]; }), 5);
}

TEST_F(QuvpkgCli, ProfileShowTabulatesEachTile) {
  ASSERT_EQ(run({"profile", "ex.quvpkg", "--buffer", "out.bin", "--clock-hz", "1000000000", "-o",
                 "run.prof"})
                .status,
            0);
  // The report the tool wrote must equal the library's report built from the same buffer and
  // clock.
  const auto report = ProfileReport::read(folder_.read("run.prof"));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report,
            *quvpkg::example_package().profile_report(folder_.read("out.bin"), 1000000000));

  const ToolRun show = run({"profile", "show", "run.prof"});
  ASSERT_EQ(show.status, 0) << show.err;
  // Kinds follow the enumerant order, while kernels and operations run costliest first. An empty
  // kernel name shows as "(no kernel)". Shares are of the tile's cycles, for example 600 / 4900 =
  // 12.2%, and 4900 cycles at 1 GHz are 4.900 µs.
  EXPECT_EQ(show.out,
            "clock 1000000000 Hz, 2 tiles\n"
            "\n"
            "tile 0: 3 steps, 4900 cycles (4.900 us)\n"
            "  kind                       steps        cycles   share\n"
            "  Exchange                       1           600   12.2%\n"
            "  Compute                        1          4000   81.6%\n"
            "  Synchronization                1           300    6.1%\n"
            "  top kernels                steps        cycles   share\n"
            "  conv3x3                        1          4000   81.6%\n"
            "  dma_in                         1           600   12.2%\n"
            "  (no kernel)                    1           300    6.1%\n"
            "  top operations             steps        cycles   share\n"
            "  conv1                          1          4000   81.6%\n"
            "  load_image                     1           600   12.2%\n"
            "  barrier                        1           300    6.1%\n"
            "\n"
            "tile 1: 2 steps, 1536 cycles (1.536 us)\n"
            "  kind                       steps        cycles   share\n"
            "  Exchange                       1           512   33.3%\n"
            "  Compute                        1          1024   66.7%\n"
            "  top kernels                steps        cycles   share\n"
            "  matmul_int8                    1          1024   66.7%\n"
            "  dma_out                        1           512   33.3%\n"
            "  top operations             steps        cycles   share\n"
            "  fc                             1          1024   66.7%\n"
            "  gather                         1           512   33.3%\n");
}

TEST_F(QuvpkgCli, DiffNamesEachChangedField) {
  const Application example = quvpkg::example_package();
  Application changed = example;
  // One field changed in each part of the package, so that every kind of difference appears once.
  changed.tiles[0].segments[0].flags = 6;
  changed.tiles[0].segments[0].data[3] = 0xff;
  changed.outputs[0].shape = {1, 12};
  changed.host_exchange.pages[1].size = 0x20000;
  changed.profile_tiles[1].steps[0].kind = StepKind::Idle;
  changed.debug_symbols.pop_back();
  // Tiles are matched by physical_tile, so their data and flags changes are still reported under
  // tile 0, and the new order is reported on its own line.
  std::ranges::reverse(changed.tiles);  // tile 0's data now lies at another position
  folder_.write("changed.quvpkg", written(changed));

  const ToolRun same = run({"diff", "ex.quvpkg", "ex.quvpkg"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
  const ToolRun differ = run({"diff", "ex.quvpkg", "changed.quvpkg"});
  // 1 means the packages differ. The differences go to standard output, with nothing on standard
  // error.
  EXPECT_EQ(differ.status, 1);
  EXPECT_EQ(differ.err, "");
  EXPECT_EQ(differ.out,
            "tiles[physical_tile=0].segments[0].data: 64 bytes -> 64 bytes, first difference at "
            "byte 3 (0x13 -> 0xff)\n"
            "tiles[physical_tile=0].segments[0].flags: 5 -> 6\n"
            "tiles: order changed\n"
            "outputs[name=\"logits\"].shape: [1, 10] -> [1, 12]\n"
            "host_exchange.pages[1].size: 65536 -> 131072\n"
            "profile_tiles[physical_tile=1].steps[0].kind: Compute -> Idle\n"
            "debug_symbols[name=\"conv3x3\"]: removed\n");
  const ToolRun reversed = run({"diff", "changed.quvpkg", "ex.quvpkg"});
  // Swapping the arguments turns "removed" into "added".
  EXPECT_NE(reversed.out.find("debug_symbols[name=\"conv3x3\"]: added\n"), std::string::npos);

  const ToolRun missing = run({"diff", "ex.quvpkg", "missing.quvpkg"});
  // Errors give 2, apart from the 1 that signals a difference.
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "quvpkg: error: 'missing.quvpkg': no such file or directory\n");
  // Standard input can be read for only one argument.
  const ToolRun twice_stdin =
      run({"diff", "-", "-"}, std::string(example_.begin(), example_.end()));
  EXPECT_EQ(twice_stdin.status, 2);
  EXPECT_EQ(twice_stdin.err,
            "quvpkg: error: '-': standard input was already read for another argument\n");
}

// Two runs of one step each on tiles 0 and 1, kernels named by `kernels`, cycles by `cycles`.
ProfileReport two_tile_run(std::vector<std::string> kernels, std::vector<std::uint32_t> cycles) {
  // One tile per entry in `kernels`; `cycles` must be at least as long.
  ProfileReport report{.clock_hz = 1000};
  for (std::uint32_t tile = 0; tile < kernels.size(); ++tile) {
    report.tiles.push_back(TileProfile{
        .physical_tile = tile,
        .samples = {CycleSample{
            .step = {.operation = "op", .kind = StepKind::Compute, .kernel = kernels[tile]},
            .start_cycle = 0xfffffff0,  // wraps
            .end_cycle = cycles[tile] - 16}}});
  }
  return report;
}

TEST_F(QuvpkgCli, ProfileDiffComparesTwoRunsLargestChangeFirst) {
  // Each tile has one step. Kernels are matched by name across the two runs, and the last name
  // holds a control byte.
  folder_.write("a.prof", written(two_tile_run({"mm", "", "relu\x1b[2J"}, {1000, 30, 200})));
  folder_.write("b.prof", written(two_tile_run({"mm", "", "new"}, {1500, 30, 5})));

  const ToolRun by_kernel = run({"profile", "diff", "a.prof", "b.prof"});
  ASSERT_EQ(by_kernel.status, 0) << by_kernel.err;
  // Rows run by the size of the delta, whatever its sign: +500, -200, +5, 0. The control byte is
  // shown escaped. The ratio is cycles_b / cycles_a, shown as "-" when a is 0.
  EXPECT_EQ(by_kernel.out,
            "kernel          steps_a   steps_b        cycles_a        cycles_b           delta"
            "     ratio\n"
            "mm                    1         1            1000            1500            +500"
            "     1.500\n"
            "relu\\u{1b}[2J         1         0             200               0            -200"
            "     0.000\n"
            "new                   0         1               0               5              +5"
            "         -\n"
            "(no kernel)           1         1              30              30               0"
            "     1.000\n");
  const ToolRun top = run({"profile", "diff", "a.prof", "b.prof", "--by", "tile", "--top", "2"});
  ASSERT_EQ(top.status, 0) << top.err;
  // By tile, tile 1's delta of 0 falls outside the top 2 and is counted in "(1 more)". Tile 2's
  // ratio is 5 / 200 = 0.025.
  EXPECT_EQ(top.out,
            "tile     steps_a   steps_b        cycles_a        cycles_b           delta     ratio\n"
            "tile 0         1         1            1000            1500            +500     1.500\n"
            "tile 2         1         1             200               5            -195     0.025\n"
            "(1 more)\n");
}

TEST_F(QuvpkgCli, ProfileDiffShowsTheLibrarysRowsForEveryGrouping) {
  const auto a = two_tile_run({"mm", "", "relu"}, {1000, 30, 200});
  // Run b moves tile 1's step to kernel "mm" and changes every cost, so each grouping has both
  // gains and losses.
  const auto b = two_tile_run({"mm", "mm", "new"}, {900, 31, 5});
  folder_.write("a.prof", written(a));
  folder_.write("b.prof", written(b));
  for (const auto by : {ProfileGrouping::kernel, ProfileGrouping::operation, ProfileGrouping::kind,
                        ProfileGrouping::tile, ProfileGrouping::step}) {
    const std::string name(grouping_name(by));
    SCOPED_TRACE(name);
    const ToolRun result = run({"profile", "diff", "a.prof", "b.prof", "--by", name});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> shown;
    std::istringstream lines(result.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with(name + " ")) << line;
    while (std::getline(lines, line)) {
      // The delta is the second last column.
      std::istringstream columns(line);
      // Row names can contain spaces, as in "tile 0" or "(no kernel)", so columns are counted from
      // the end. At least six words are always present.
      std::vector<std::string> words(std::istream_iterator<std::string>(columns), {});
      ASSERT_GE(words.size(), 6U) << line;
      shown.push_back(words[words.size() - 2]);
    }
    std::vector<std::string> expected;
    for (const auto& row : compare_profiles(a, b, by)) {
      // The library's rows, in the library's order, with the same sign convention as the tool: "+"
      // on gains and none on 0.
      expected.push_back(row.delta > 0 ? "+" + std::to_string(row.delta)
                                       : std::to_string(row.delta));
    }
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(QuvpkgCli, ProfileDiffRefusesPackagesAndBadOptions) {
  folder_.write("a.prof", written(two_tile_run({"mm"}, {10})));
  // A package in the place of a report is refused as a failure (status 1), not as a usage error.
  const ToolRun package = run({"profile", "diff", "a.prof", "ex.quvpkg"});
  EXPECT_EQ(package.status, 1);
  EXPECT_EQ(package.out, "");
  EXPECT_EQ(package.err,
            "quvpkg: error: 'ex.quvpkg' is an application package, not a profile report\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c :
       {Case{{"--by", "colour"}, "--by: colour not in {kernel,operation,kind,tile,step}"},
        Case{{"--top", "0"}, "--top: the number of rows must not be 0"},
        Case{{"--top", "-3"},
             "--top: -3 is not a whole number from 1 to "
             "18446744073709551615"}}) {
    SCOPED_TRACE(c.message);
    // Both arguments are the same valid report, so only the option can fail.
    std::vector<std::string> args{"profile", "diff", "a.prof", "a.prof"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun result = run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "quvpkg: error: " + c.message + "\nRun 'quvpkg --help' for more information.\n");
  }
}

TEST_F(QuvpkgCli, ImageAndOutputWriteTheBytesTheLibraryDescribes) {
  const Application example = quvpkg::example_package();
  const ToolRun image = run({"image", "ex.quvpkg", "--tile", "0", "-o", "tile0.bin"});
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(image.out, "tile 0: load base 0x4c000, 20480 bytes\n");
  // The tool's image must equal the library's for the same tile.
  EXPECT_EQ(folder_.read("tile0.bin"), *example.tile_image(0));
  // With "-o -" the image takes standard output, so the summary line goes to standard error.
  const ToolRun to_stdout = run({"image", "ex.quvpkg", "--tile", "2", "-o", "-"});
  EXPECT_EQ(Bytes(to_stdout.out.begin(), to_stdout.out.end()), *example.tile_image(2));
  EXPECT_EQ(to_stdout.err, "tile 2: load base 0x4c000, 512 bytes\n");

  const Bytes buffer = folder_.read("out.bin");
  struct Case {
    std::string name;
    std::size_t from, to;  // where the output's image lies in the buffer
  };
  // The outputs lie one after another in the buffer: "logits" in bytes 0..40, "profile.cycles" in
  // 40..68.
  for (const Case& c : {Case{"logits", 0, 40}, Case{"profile.cycles", 40, 68}}) {
    SCOPED_TRACE(c.name);
    const ToolRun output =
        run({"output", "ex.quvpkg", "--name", c.name, "--buffer", "out.bin", "-o", "cut.bin"});
    ASSERT_EQ(output.status, 0) << output.err;
    EXPECT_EQ(folder_.read("cut.bin"), Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(c.from),
                                             buffer.begin() + static_cast<std::ptrdiff_t>(c.to)));
  }
}

TEST_F(QuvpkgCli, OutputIsItsWholeImageInTheBufferAndChecksBounds) {
  Application gappy = quvpkg::example_package();
  // "logits" becomes two 8-byte pieces at offsets 4 and 20 of a 28-byte image.
  gappy.outputs[0].slices = {
      RegionSlice{.tile = 2, .tile_address = 0x58000, .file_offset = 20, .size = 8},
      RegionSlice{.tile = 2, .tile_address = 0x58010, .file_offset = 4, .size = 8}};
  gappy.outputs.push_back(Binding{
      .name = "far",
      .dtype = "uint8",
      .shape = {1},
      .slices = {RegionSlice{
          .tile = 0, .tile_address = 0x4c000, .file_offset = 0xfffffffffffffff0, .size = 8}}});
  folder_.write("gappy.quvpkg", written(gappy));
  // Bytes numbered from 1, so a shifted, dropped or zeroed byte shows up in the comparison.
  Bytes buffer(40);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i + 1);
  folder_.write("gappy.bin", buffer);

  ASSERT_EQ(
      run({"output", "gappy.quvpkg", "--name", "logits", "--buffer", "gappy.bin", "-o", "l.bin"})
          .status,
      0);
  // The buffer holds the output's byte image, gaps between slices included, as the run left them.
  EXPECT_EQ(folder_.read("l.bin"), Bytes(buffer.begin(), buffer.begin() + 28));

  // "far" starts after "logits" (28) and "profile.cycles" (28) at 56; its slice ends past 2^64.
  const ToolRun far =
      run({"output", "gappy.quvpkg", "--name", "far", "--buffer", "gappy.bin", "-o", "f.bin"});
  EXPECT_EQ(far.status, 1);
  // No buffer can hold it, so the package is at fault.
  EXPECT_EQ(far.err, "quvpkg: error: 'gappy.quvpkg': output binding size overflow\n");
  // No output file is created when the binding cannot be cut.
  EXPECT_FALSE(fs::exists(folder_ / "f.bin"));
}

TEST_F(QuvpkgCli, InfoSummarisesThePackage) {
  const ToolRun info = run({"info", "ex.quvpkg"});
  ASSERT_EQ(info.status, 0) << info.err;
  // Each line is found anywhere in the text, so the other lines and their order are free to
  // change.
  for (const char* line :
       {"package 'ex.quvpkg': ", "compiler \"quvc 0.1.0 (example)\"",
        "  tile 0          2 segments          80 data bytes        5120 memory bytes\n",
        "tile memory used: min 512, median 2816, max 5120 of 638976 bytes\n",
        "  output  profile.cycles       uint32     [7]              28 bytes in 2 slices\n",
        "  call stream_image: command 0x10, phases 2, 2 invocations, 4 inputs in 2 batches, 1 "
        "output in 1 batch\n",
        "  shared_code: no tile, 0x4c000..0x4c200 (512 bytes)\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line;
  }

  const ToolRun json = run({"info", "ex.quvpkg", "--json"});
  ASSERT_EQ(json.status, 0);
  const auto summary = nlohmann::json::parse(json.out);
  EXPECT_EQ(summary["format"], "quv_package.info/2");
  // With no trailer, the whole file is the message.
  EXPECT_EQ(summary["message_bytes"], example_.size());
  EXPECT_EQ(summary["bytes_after_message"], false);
  std::uint64_t parts = 0;
  // The encoded parts must add up to the message size exactly.
  for (const auto& [part, bytes] : summary["encoded_bytes"].items())
    parts += bytes.get<std::uint64_t>();
  EXPECT_EQ(parts, summary["message_bytes"]);
  EXPECT_EQ(summary["tile_memory_used"]["median"], 2816.0);
  EXPECT_EQ(summary["bindings"][3]["name"], "fc.weight");
  EXPECT_EQ(summary["bindings"][3]["byte_len"], 640);
}

// Seal and sign write the message as it was and one trailer after it, whether the kernel copies the
// message into a file or the tool writes it to a pipe; signing again replaces the trailer. Every
// command that looks at a package says whether it carries one.
TEST_F(QuvpkgCli, SealAndSignWriteOneTrailerThatEveryCommandReports) {
  folder_.write("a.pem", std::string(testing_support::signing_key_a));
  folder_.write("a.pub", std::string(testing_support::public_key_a));
  const auto key = PrivateKey::from_pem(testing_support::pem_bytes(testing_support::signing_key_a));
  ASSERT_TRUE(key);
  // The expected file is the library's signature appended to the unsigned package. The test relies
  // on signing the same bytes with the same key giving the same trailer.
  const Trailer trailer = sign(example_, *key).value();
  Bytes expected = example_;
  append_trailer(trailer, expected);

  const ToolRun to_file = run({"sign", "ex.quvpkg", "--key", "a.pem", "-o", "signed.quvpkg"});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(folder_.read("signed.quvpkg"), expected);
  const ToolRun to_pipe = run({"sign", "ex.quvpkg", "--key", "a.pem", "-o", "-"});
  ASSERT_EQ(to_pipe.status, 0) << to_pipe.err;
  EXPECT_EQ(Bytes(to_pipe.out.begin(), to_pipe.out.end()), expected);
  // Signing the signed file in place, once or twice, gives the same bytes: the old trailer is
  // replaced, not followed by another.
  for (const int times : {1, 2}) {
    SCOPED_TRACE(times);
    const ToolRun again = run({"sign", "signed.quvpkg", "--key", "a.pem"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(folder_.read("signed.quvpkg"), expected);
  }
  const ToolRun verify = run({"verify", "signed.quvpkg", "--key", "a.pub"});
  EXPECT_EQ(verify.status, 0) << verify.err;

  const ToolRun info = run({"info", "signed.quvpkg", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  // The example package fits in one 1 MiB chunk. The signer is listed by its public key's id.
  EXPECT_EQ(nlohmann::json::parse(info.out)["trailer"],
            nlohmann::json({{"chunk_size", 1048576},
                            {"chunk_count", 1},
                            {"bytes", expected.size() - example_.size()},
                            {"root_digest", to_hex(trailer.root)},
                            {"signers", {to_hex(key->public_key().key_id())}}}));
  // Dropping the last byte damages the trailer. info still succeeds and reports the error inside
  // its "trailer" field.
  folder_.write("cut.quvpkg", Bytes(expected.begin(), expected.end() - 1));
  for (const auto& [package, json] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"ex.quvpkg", nullptr}, {"cut.quvpkg", {{"error", "the trailer is cut short"}}}}) {
    SCOPED_TRACE(package);
    const ToolRun other = run({"info", package, "--json"});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(nlohmann::json::parse(other.out)["trailer"], json);
  }

  const ToolRun dump = run({"dump", "signed.quvpkg", "-o", "signed.json"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // dump succeeds but notes on standard error that the trailer is lost.
  EXPECT_EQ(dump.err,
            "quvpkg: note: 'signed.quvpkg' carries a trailer signed by 1 key, which the dump does "
            "not hold\n");
  const ToolRun pack = run({"pack", "signed.json", "-o", "packed.quvpkg"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.err,
            "quvpkg: note: 'packed.quvpkg' carries no trailer; seal or sign it to add one\n");
  // Packing the dump gives back the unsigned package, and the diff then reports the lost trailer.
  EXPECT_EQ(folder_.read("packed.quvpkg"), example_);
  const ToolRun diff = run({"diff", "signed.quvpkg", "packed.quvpkg"});
  EXPECT_NE(diff.out.find("trailer: a trailer signed by 1 key -> no trailer\n"), std::string::npos)
      << diff.out;
}

TEST_F(QuvpkgCli, ForwardsLibraryEventsToStderrWhenAsked) {
  // Without -v or QUVPKG_LOG, nothing is logged.
  EXPECT_EQ(run({"image", "ex.quvpkg", "--tile", "0", "-o", "t.bin"}).err, "");
  const std::string read_events =
      "[info] quv_package: reading application package\n"
      "[info] quv_package: application package read tiles=3 compiler=\"quvc 0.1.0 (example)\"\n";
  const std::string trace_event =
      "[trace] quv_package: reconstructing tile image physical_tile=0 load_base=\"0x4c000\" "
      "image_bytes=20480\n";
  // Opening a package in place is reading it, and logs as reading does.
  EXPECT_EQ(run({"-v", "dump", "ex.quvpkg", "-o", "d.json"}).err, read_events);
  EXPECT_EQ(run({"-v", "image", "ex.quvpkg", "--tile", "0", "-o", "t.bin"}).err, read_events);
  // -vv also shows trace events, such as the image reconstruction; the flag may come after the
  // command.
  EXPECT_EQ(run({"image", "ex.quvpkg", "--tile", "0", "-o", "t.bin", "-vv"}).err,
            read_events + trace_event);
  // QUVPKG_LOG=trace gives dump only the reading events, since dump builds no tile image.
  EXPECT_EQ(run({"dump", "ex.quvpkg", "-o", "d.json"}, {}, {{"QUVPKG_LOG", "trace"}}).err,
            read_events);
  EXPECT_EQ(
      run({"image", "ex.quvpkg", "--tile", "0", "-o", "t.bin"}, {}, {{"QUVPKG_LOG", "trace"}}).err,
      read_events + trace_event);
  // At "warn", the info and trace events are filtered out.
  EXPECT_EQ(
      run({"image", "ex.quvpkg", "--tile", "0", "-o", "t.bin"}, {}, {{"QUVPKG_LOG", "warn"}}).err,
      "");
}

}  // namespace
}  // namespace quv_package
