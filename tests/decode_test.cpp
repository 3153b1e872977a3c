// The written bytes decoded by an independent reader: the platform's `capnp decode` tool, driven
// only by the schema files, must see every field where the schema puts it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "temporary_folder.hpp"

namespace quv_package {
namespace {

// Writes `bytes` to a file of its own, decodes it as `type` of `schema` and returns the tool's
// one-line text form.
std::string decoded(const std::vector<std::uint8_t>& bytes, const std::string& schema,
                    const std::string& type) {
  // The message goes to a file of its own so that the command below can feed it to the tool on
  // standard input by shell redirection.
  const testing_support::TemporaryFolder folder("quv_package_decode");
  const std::filesystem::path file = folder.write("message.bin", bytes);
  // The tool is told the import folder (-I), the schema file and the root type's name; `--short`
  // makes it print the whole message as one line of text, which is what the tests compare.
  const std::string command = std::string(QUV_CAPNP_TOOL) + " decode --short -I " + QUV_SCHEMA_DIR +
                              " " + QUV_SCHEMA_DIR + "/" + schema + " " + type + " < " +
                              file.string();
  std::string output;
  // If the pipe cannot be opened, `output` stays empty and the caller's comparison fails instead.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Reads chunks of up to 4096 bytes until `fread` gives 0, at the end of the tool's output or
    // on a read error, appending each chunk as it came.
    for (std::size_t read = 0; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, read);
    }
    // `pclose` gives the tool's exit status; a non-zero status fails the test and shows the
    // command, yet the text read so far is still returned.
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  return output;
}

TEST(IndependentDecoder, SeesEveryFieldOfAPackage) {
  // Starting from the shared sample, one element is added to most of the other lists, so that
  // nearly every struct and enum of the schema appears in the decoded text; outputs and weights
  // stay empty and print as [].
  Application application = testing_support::sample();
  application.inputs.push_back(
      Binding{.name = "in",
              .dtype = "f32",
              .shape = {2, 3},
              .slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = 8, .size = 16}}});
  application.host_exchange = HostExchange{
      .startup_mark = 9,
      .command_page = 1,
      .command_offset = 4,
      .pages = {{.index = 1, .size = 64}},
      .attach_order = {1},
      .calls = {HostCall{.name = "call",
                         .command = 2,
                         .phases = 3,
                         .inputs = {{.page = 1, .page_offset = 8, .file_offset = 0, .size = 4}},
                         .outputs = {},
                         .invocations = 5,
                         .input_batch_ends = {1},
                         .output_batch_ends = {}}}};
  application.entry_points.push_back({.name = "main", .command = 6, .external_syncs = 7});
  application.device_config_writes.push_back({.offset = 4, .value = 8});
  application.profile_tiles.push_back(TileProfilePlan{
      .physical_tile = 0,
      .steps = {ProfileStep{.local_index = 0,
                            .phase = 1,
                            .epoch = 2,
                            .operation = "op",
                            .kind = StepKind::Synchronization,
                            .kernel = "k",
                            .metadata = {{.name = "n", .value = "v"}},
                            .exchange_activities = {{.fanout = 3,
                                                     .paired = true,
                                                     .kind = ExchangeActivityKind::PartnerBusy,
                                                     .start_cycle = 4,
                                                     .end_cycle = 5}},
                            .exchange_event_cycles = 6}}});
  application.debug_symbols.push_back({.name = "sym", .address = 10});
  application.debug_regions.push_back(
      {.physical_tile = 0, .address = 11, .size = 12, .name = "region"});
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(application.write(bytes).has_value());

  // The text follows the schema's field order, not the order of the C++ initialisers: a tile
  // prints segments before commandAddress, an exchange activity prints kind, startCycle and
  // endCycle before fanout and paired. Hex values print in decimal (0x4c000 = 311296, 0x4c100 =
  // 311552), bytes print escaped and enums print by enumerant name.
  EXPECT_EQ(
      decoded(bytes, "application.capnp", "Application"),
      "(schemaVersion = 5, compilerVersion = \"0.1.0\", target = \"quv21\", "
      "tileMemoryBase = 311296, tileMemorySize = 638976, "
      "tiles = [(physicalTile = 0, entryPoint = 311296, segments = [(address = 311296, "
      "memorySize = 8, data = \"\\001\\002\\003\\004\", flags = 5)], commandAddress = 311552, "
      "diagnosticAddress = 311808)], "
      "inputs = [(name = \"in\", dtype = \"f32\", shape = [2, 3], slices = [(tile = 0, "
      "tileAddress = 311296, fileOffset = 8, size = 16)])], outputs = [], weights = [], "
      "hostExchange = (startupMark = 9, commandPage = 1, commandOffset = 4, "
      "pages = [(index = 1, size = 64)], attachOrder = [1], calls = [(name = \"call\", "
      "command = 2, phases = 3, inputs = [(page = 1, pageOffset = 8, fileOffset = 0, size = 4)], "
      "outputs = [], invocations = 5, inputBatchEnds = [1], outputBatchEnds = [])]), "
      "entryPoints = [(name = \"main\", command = 6, externalSyncs = 7)], "
      "deviceConfigWrites = [(offset = 4, value = 8)], "
      "profileTiles = [(physicalTile = 0, steps = [(localIndex = 0, phase = 1, epoch = 2, "
      "operation = \"op\", kind = synchronization, kernel = \"k\", "
      "metadata = [(name = \"n\", value = \"v\")], exchangeActivities = [(kind = partnerBusy, "
      "startCycle = 4, endCycle = 5, fanout = 3, paired = true)], exchangeEventCycles = 6)])], "
      "debugSymbols = [(name = \"sym\", address = 10)], "
      "debugRegions = [(physicalTile = 0, address = 11, size = 12, name = \"region\")])\n");
}

// A package far beyond the platform builder's first segment is still one segment, which the tool
// reads like any other.
TEST(IndependentDecoder, SeesTheDataOfALargePackage) {
  Application application = testing_support::sample();
  // The 'Z' bytes are printable, so the tool prints them as they are and the expected text can be
  // built with a plain string.
  application.tiles[0].segments.push_back(Segment{.address = 0x50000,
                                                  .memory_size = 0x10000,
                                                  .data = std::vector<std::uint8_t>(0x10000, 'Z'),
                                                  .flags = 3});
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(application.write(bytes).has_value());
  // The stream's first four bytes hold the segment count minus one, little endian, so a first byte
  // of 0 means one segment for a message this size.
  ASSERT_EQ(bytes[0], 0);  // one segment

  const std::string output = decoded(bytes, "application.capnp", "Application");
  // 0x50000 = 327680 and 0x10000 = 65536, as the tool prints them.
  EXPECT_NE(output.find("(address = 327680, memorySize = 65536, data = \"" +
                        std::string(0x10000, 'Z') + "\", flags = 3)"),
            std::string::npos);
  // A field written ahead of the large list still decodes, which shows the tool read the whole
  // message and not only its end.
  EXPECT_NE(output.find("target = \"quv21\""), std::string::npos);
}

TEST(IndependentDecoder, SeesEveryFieldOfAProfileReport) {
  // 4294967285 is 4294967296 - 11, just under 2^32; seeing it printed unchanged shows the field
  // was neither cut to fewer bits nor read as signed. Empty texts and lists must still print as ""
  // and [].
  const ProfileReport report{
      .clock_hz = 1500000000,
      .tiles = {{.physical_tile = 17,
                 .samples = {{.step = ProfileStep{.local_index = 0,
                                                  .phase = 5,
                                                  .epoch = 8,
                                                  .operation = "",
                                                  .kind = StepKind::Idle,
                                                  .kernel = "",
                                                  .metadata = {},
                                                  .exchange_activities = {},
                                                  .exchange_event_cycles = 9},
                              .start_cycle = 4294967285U,
                              .end_cycle = 7}}}}};
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(report.write(bytes).has_value());

  // The C++ ProfileReport is read as the schema's Profile type, and each sample's step prints as a
  // nested struct.
  EXPECT_EQ(decoded(bytes, "profile.capnp", "Profile"),
            "(schemaVersion = 5, clockHz = 1500000000, tiles = [(physicalTile = 17, "
            "samples = [(step = (localIndex = 0, phase = 5, epoch = 8, operation = \"\", "
            "kind = idle, kernel = \"\", metadata = [], exchangeActivities = [], "
            "exchangeEventCycles = 9), startCycle = 4294967285, endCycle = 7)])])\n");
}

}  // namespace
}  // namespace quv_package
