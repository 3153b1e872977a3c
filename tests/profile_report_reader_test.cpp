// The tile-at-a-time report reader against the whole read: the same records and the same refusals
// over the test reports, their other encodings and byte-level mutations of them, with one tile
// record reused throughout.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <capnp/schema.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "message_shapes.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/quv_package.hpp"
#include "temporary_folder.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using testing_support::Bytes;
using testing_support::written;

// What a read came to, in a form that compares failures by kind, sentence and path.
std::string outcome(const std::expected<ProfileReport, PackageError>& read) {
  return read ? debug_string(*read) : read.error().debug_string() + " / " + read.error().message();
}

// The whole read as a read of each tile keeping `fields` gives it.
std::expected<ProfileReport, PackageError> kept(std::expected<ProfileReport, PackageError> whole,
                                                TileFields fields) {
  if (!whole || fields == TileFields::all) return whole;
  for (auto& tile : whole->tiles) {
    for (auto& sample : tile.samples) {
      sample.step.metadata.clear();
      sample.step.exchange_activities.clear();
    }
  }
  return whole;
}

// The report read tile by tile in order into one reused record.
std::expected<ProfileReport, PackageError> read_streaming(std::span<const std::uint8_t> bytes,
                                                          TileProfile& reused, TileFields fields) {
  auto reader = ProfileReportReader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  ProfileReport report{.clock_hz = reader->clock_hz(), .tiles = {}};
  while (true) {
    const auto more = reader->read_next(reused, fields);
    if (!more) return std::unexpected(more.error());
    if (!*more) return report;
    report.tiles.push_back(reused);
  }
}

// Every tile read again in reverse order into the reused record equals the whole read's.
void expect_tiles_in_reverse(std::span<const std::uint8_t> bytes, const ProfileReport& whole,
                             TileProfile& reused, TileFields fields) {
  auto reader = ProfileReportReader::open(bytes);
  ASSERT_TRUE(reader.has_value());
  ASSERT_EQ(reader->tile_count(), whole.tiles.size());
  for (std::size_t index = whole.tiles.size(); index-- > 0;) {
    ASSERT_TRUE(reader->read_tile(index, reused, fields).has_value());
    EXPECT_EQ(reused, whole.tiles[index]) << "tile " << index;
  }
}

// Either way of reading a tile accepts and refuses as the whole read; one that leaves out the
// steps' lists still checks them. Both read into the one record, in turn.
void expect_same_as_whole_read(std::span<const std::uint8_t> bytes, TileProfile& reused) {
  const auto whole = ProfileReport::read(bytes);
  for (const TileFields fields : {TileFields::all, TileFields::without_step_lists}) {
    SCOPED_TRACE(fields == TileFields::all ? "all fields" : "without the steps' lists");
    const auto expected = kept(whole, fields);
    ASSERT_EQ(outcome(read_streaming(bytes, reused, fields)), outcome(expected));
    if (expected) expect_tiles_in_reverse(bytes, *expected, reused, fields);
  }
}

// A large report first, so that the reused record carries texts and lists into smaller tiles.
std::vector<std::pair<std::string, Bytes>> test_inputs() {
  const Bytes full = written(testing_support::full_report());
  ProfileReport many = testing_support::full_report();
  many.tiles.insert(many.tiles.begin(), many.tiles.rbegin(), many.tiles.rend());
  std::vector<std::pair<std::string, Bytes>> inputs{
      {"full, tiles repeated", written(many)},
      {"full", full},
      {"empty", written(ProfileReport{})},
      {"canonical", testing_support::canonical(full)},
      {"minimal", testing_support::minimal(full, capnp::Schema::from<profile_capnp::Profile>())},
      {"segments of 4 words", testing_support::resegmented(full, 4)},
      {"far root", testing_support::far_root(full)},
      {"double-far root", testing_support::double_far_root(full)},
  };
  return inputs;
}

TEST(ProfileReportReader, ReadsWhatTheWholeReadReadsTileByTile) {
  TileProfile reused;
  for (const auto& [name, bytes] : test_inputs()) {
    SCOPED_TRACE(name);
    const auto whole = ProfileReport::read(bytes);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    if (name == "full") {
      // Otherwise leaving the lists out would go untested.
      EXPECT_NE(outcome(kept(whole, TileFields::without_step_lists)), outcome(whole));
    }
    expect_same_as_whole_read(bytes, reused);
  }
}

TEST(ProfileReportReader, RefusesWhatTheWholeReadRefusesWithTheSameSentence) {
  // Every byte of each input replaced by a few values, and each input cut short at every word;
  // the encodings whose pointers differ most.
  TileProfile reused;
  for (const auto& [name, bytes] : test_inputs()) {
    if (name != "full, tiles repeated" && name != "minimal" && name != "segments of 4 words") {
      continue;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      for (const std::uint8_t value :
           {std::uint8_t{0x00}, std::uint8_t{0xff}, static_cast<std::uint8_t>(bytes[at] ^ 0x41U)}) {
        Bytes mutated = bytes;
        mutated[at] = value;
        SCOPED_TRACE(name + ", byte " + std::to_string(at) + " = " + std::to_string(value));
        expect_same_as_whole_read(mutated, reused);
        if (HasFatalFailure()) return;
      }
    }
    for (std::size_t size = 0; size < bytes.size(); size += 8) {
      SCOPED_TRACE(name + ", cut to " + std::to_string(size) + " bytes");
      expect_same_as_whole_read(std::span(bytes).first(size), reused);
    }
  }
}

TEST(ProfileReportReader, NamesTheTileOfAFailureAndGoesOnAfterIt) {
  ProfileReport report = testing_support::full_report();
  report.tiles.push_back(report.tiles.front());
  report.tiles[1].samples.push_back(report.tiles[0].samples.front());
  // The writer refuses bad UTF-8, so the report is written with a valid text of the same length
  // whose byte is then replaced in the message.
  report.tiles[1].samples.back().step.kernel = "k~";
  Bytes bytes = written(report);
  const std::string marker = "k~";
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  at[1] = 0xff;

  auto reader = ProfileReportReader::open(bytes);
  ASSERT_TRUE(reader.has_value());
  TileProfile tile;
  ASSERT_TRUE(reader->read_tile(0, tile).has_value());
  const auto failed = reader->read_tile(1, tile);
  ASSERT_FALSE(failed.has_value());
  const std::string path =
      "tiles[1].samples[" + std::to_string(report.tiles[1].samples.size() - 1) + "].step.kernel";
  EXPECT_EQ(failed.error().path(), path);
  EXPECT_EQ(failed.error().message(), ProfileReport::read(bytes).error().message());
  EXPECT_EQ(reader->next_tile(), 2U);
  const auto last = reader->read_next(tile);
  ASSERT_TRUE(last.has_value() && *last);
  EXPECT_EQ(tile, report.tiles[2]);
  const auto end = reader->read_next(tile);
  EXPECT_TRUE(end.has_value() && !*end);

  const auto beyond = reader->read_tile(3, tile);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message(), "tile index 3 is out of range for 3 tiles");
}

TEST(ProfileReportReader, ChargesTheTilesReadInOrderToOneBudget) {
  // Two tiles whose samples are 40000 zero-size elements each (no bytes in the message): under an
  // allowance of 8 MiB for such elements either fits, both together do not, and the whole read
  // refuses the second. Reading in order refuses it too; starting at it charges from there.
  using namespace testing_support;
  const std::vector<Word> words{
      struct_pointer(0, 1, 1, 1),  // root: one data word, the tile list
      Word{5},                     // schema version 5; the clock, absent, reads 0
      list_pointer(2, 3, ElementSize::Composite, 4),
      composite_tag(2, 1, 1),
      Word{0},
      list_pointer(5, 8, ElementSize::Composite, 0),  // tile 0's samples
      Word{0},
      list_pointer(7, 9, ElementSize::Composite, 0),  // tile 1's samples
      composite_tag(40000, 0, 0),
      composite_tag(40000, 0, 0),
  };
  const Bytes bytes = frame(words);
  const ReadOptions options{.amplified_record_bytes = std::size_t{8} << 20U};
  const auto whole = ProfileReport::read(bytes, options);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().path(), "tiles[1].samples");

  TileProfile tile;
  auto reader = ProfileReportReader::open(bytes, options);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->read_tile(0, tile).has_value());
  EXPECT_EQ(tile.samples.size(), 40000U);
  const auto second = reader->read_next(tile);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), whole.error().message());
  EXPECT_TRUE(reader->read_tile(1, tile).has_value());
}

TEST(ProfileReportReader, KeepsTheBytesOfAFileItOpened) {
  const ProfileReport report = testing_support::full_report();
  const testing_support::TemporaryFolder folder("profile_report_reader_test");
  const auto path = folder.write("report.prof", written(report));
  auto file = FileBuffer::open(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(file.has_value());
  auto opened = ProfileReportReader::open(std::move(*file));
  ASSERT_TRUE(opened.has_value());
  ProfileReportReader reader = std::move(*opened);
  EXPECT_EQ(reader.clock_hz(), report.clock_hz);
  TileProfile tile;
  for (const TileProfile& expected : report.tiles) {
    const auto read = reader.read_next(tile);
    ASSERT_TRUE(read.has_value() && *read);
    EXPECT_EQ(tile, expected);
  }
}

}  // namespace
}  // namespace quv_package
