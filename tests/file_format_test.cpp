// Telling the formats apart by what a message holds: package header values, the report's version
// and tiles pointer, JSON's first character; roots smaller or larger than ours, damaged bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "legacy_package.hpp"
#include "message_shapes.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::ElementSize;
using testing_support::frame;
using testing_support::list_pointer;
using testing_support::struct_pointer;
using testing_support::text_words;
using testing_support::Word;

// Copies the characters as they stand, with no terminating zero, so the JSON and plain-text cases
// see exactly the bytes of the literal.
Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A root of `data` words and `pointers` pointers, with pointer `at` leading to the text `text`
// when one is given.
Bytes root_of(std::vector<Word> data, std::uint16_t pointers, std::string_view text = {},
              unsigned at = 1) {
  // Word 0 is the root pointer to a struct of data.size() data words and `pointers` pointers, laid
  // out right after it by the two steps below.
  std::vector<Word> words{struct_pointer(0, 1, static_cast<std::uint16_t>(data.size()), pointers)};
  words.insert(words.end(), data.begin(), data.end());
  // The pointer section starts after the root pointer and the data words. For data {a, b} and two
  // pointers it holds words 3 and 4, so at = 1 selects word 4 and the text starts at word 5.
  const std::size_t first_pointer = words.size();
  // Every pointer starts as a null word; only the one at `at` may be filled in below.
  words.resize(words.size() + pointers, 0);
  if (!text.empty()) {
    const std::size_t pointer = first_pointer + at;
    // The text goes after the pointer section, so the list pointer runs from its own word to the
    // current end. The element count includes the terminating zero: "quv21" becomes a list of 6
    // bytes.
    words[pointer] = list_pointer(pointer, words.size(), ElementSize::Byte,
                                  static_cast<std::uint32_t>(text.size() + 1));
    const auto text_in_words = text_words(text);
    words.insert(words.end(), text_in_words.begin(), text_in_words.end());
  }
  // The words are handed to frame to become the bytes that detect_format and the readers are
  // given.
  return frame(words);
}

// The base sits in the high 32 bits, so `5 | window` puts 5 in the low half and tile_memory_base
// in the high half of one data word, the values that make a root read as a package header.
constexpr Word window = Word{tile_memory_base} << 32U;

TEST(FileFormat, TellsTheFormatsApartByWhatTheMessageHolds) {
  Bytes package;
  ASSERT_TRUE(testing_support::full_package().write(package).has_value());
  Bytes report;
  ASSERT_TRUE(testing_support::full_report().write(report).has_value());
  // 40 bytes cut the written package short, so the message is incomplete and the case expects
  // unknown.
  Bytes truncated(package.begin(), package.begin() + 40);
  Bytes misaligned{0};
  misaligned.insert(misaligned.end(), package.begin(), package.end());

  struct Case {
    std::string label;
    Bytes bytes;
    FileFormat format;
  };
  // Roots are told apart by what they hold. The window and size words, or the "quv21" text at the
  // second pointer, make a package even under a foreign version or pointer count. Version 5, or a
  // root whose first word is 1, makes a report whatever its pointer count. Version 6, or a text
  // where the tile list belongs, stays unknown. JSON counts only when the first character after
  // white space is '{' or '['. Empty, truncated and other input is unknown.
  const Case cases[] = {
      {"a written package", package, FileFormat::application_package},
      {"the legacy package",
       {testing_support::legacy_package.begin(), testing_support::legacy_package.end()},
       FileFormat::application_package},
      {"a package at an odd address", Bytes(misaligned.begin() + 1, misaligned.end()),
       FileFormat::application_package},
      {"a root of two data words and two pointers",
       root_of({5 | window, tile_memory_size}, 2, "quv21"), FileFormat::application_package},
      {"a foreign schema version with the window", root_of({4 | window, tile_memory_size}, 0),
       FileFormat::application_package},
      {"a foreign window with the target", root_of({5, 0}, 12, "quv21"),
       FileFormat::application_package},
      {"a written report", report, FileFormat::profile_report},
      {"a report without tiles and clock", root_of({1}, 0), FileFormat::profile_report},
      {"a report root with more pointers than ours", root_of({5, 7}, 4),
       FileFormat::profile_report},
      {"a report version 6", root_of({6, 7}, 1), FileFormat::unknown},
      {"version 5 with a text where tiles belong", root_of({5}, 2, "0.1.0", 0),
       FileFormat::unknown},
      {"JSON text", text_bytes("\n  {\"format\": \"quv_package.application/1\"}"),
       FileFormat::json_text},
      {"a JSON array", text_bytes("[1, 2]"), FileFormat::json_text},
      {"an empty root", root_of({}, 0), FileFormat::unknown},
      {"a truncated package", truncated, FileFormat::unknown},
      {"nothing", {}, FileFormat::unknown},
      {"white space", text_bytes(" \n\t"), FileFormat::unknown},
      {"other text", text_bytes("quv21"), FileFormat::unknown},
  };
  for (const auto& [label, bytes, format] : cases) {
    // Labels each failure with its case, since a single expectation runs for every row.
    SCOPED_TRACE(label);
    EXPECT_EQ(detect_format(bytes), format);
  }
}

// The report reader refuses a package: the root's first data word is a valid version, but its
// first pointer, the compiler version text, is no list of tiles.
TEST(FileFormat, TheReportReaderRefusesTheTextOfAPackageWhereTilesBelong) {
  Application application = testing_support::sample();
  // The compiler version is the text that lands in the root's first pointer, where a report keeps
  // its tile list.
  application.compiler_version = "abc";
  Bytes package;
  ASSERT_TRUE(application.write(package).has_value());
  const auto report = ProfileReport::read(package);
  ASSERT_FALSE(report.has_value());
  // The report reader gives a Capnp error that names the tiles field. Detection still answers
  // package, so the reader's wording and the format check describe the same bytes without
  // contradicting each other.
  EXPECT_EQ(report.error().kind(), PackageError::Kind::Capnp);
  EXPECT_EQ(report.error().message(), "tiles: a text where a list of tile profiles is expected");
  EXPECT_EQ(detect_format(package), FileFormat::application_package);
}

// Whatever a reader takes is detected as its format, so that the wording of a refusal never
// contradicts a reader; a package of an older generation is a package, refused for its header.
TEST(FileFormat, DetectionAgreesWithWhatTheReadersTake) {
  struct Case {
    std::string label;
    Bytes bytes;
    FileFormat format;
    std::vector<std::uint32_t> tiles;  // of the report read
  };
  // Unlike the roots of the first test, each of these carries a tile list at its first pointer:
  // one struct, 32-bit numbers, or an empty list of void. That list makes a report even beside
  // package-like data words or a "quv21" text.
  const Case reports[] = {
      {"a newer report with the text \"quv21\" at its second pointer",
       testing_support::report_root({5, 1000}, testing_support::ReportTiles::one_struct, "quv21"),
       FileFormat::profile_report,
       {3}},
      {"a newer report whose new 32-bit field holds 0x4c000 beside a clock of 0x9c000",
       testing_support::report_root({5 | window, tile_memory_size},
                                    testing_support::ReportTiles::one_struct),
       FileFormat::profile_report,
       {3}},
      {"a report whose tiles are 32-bit values",
       testing_support::report_root({5, 1000}, testing_support::ReportTiles::numbers),
       FileFormat::profile_report,
       {3, 4}},
      {"a report whose empty tile list is a list of void",
       testing_support::report_root({5, 1000}, testing_support::ReportTiles::no_void),
       FileFormat::profile_report,
       {}},
  };
  for (const auto& [label, bytes, format, tiles] : reports) {
    SCOPED_TRACE(label);
    EXPECT_EQ(detect_format(bytes), format);
    const auto report = ProfileReport::read(bytes);
    ASSERT_TRUE(report.has_value()) << report.error();
    std::vector<std::uint32_t> read_tiles;
    // Only the tile numbers are compared. The list of 32-bit values reads as tiles 3 and 4, and
    // the void list reads as no tiles.
    for (const auto& tile : report->tiles) read_tiles.push_back(tile.physical_tile);
    EXPECT_EQ(read_tiles, tiles);
    // The format check passes each report to the report reader, in agreement with detection above.
    EXPECT_TRUE(expect_format(bytes, FileFormat::profile_report, "'x'").has_value());
  }

  // The older package is detected as a package, so the format check lets it through. The refusal
  // comes from the reader, naming the header rather than the format.
  SCOPED_TRACE("a package of schema 4 for \"quv20\" without a compiler version");
  const Bytes older = testing_support::older_generation_package();
  EXPECT_EQ(detect_format(older), FileFormat::application_package);
  const auto read = Application::read(older);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "incompatible package header");
  EXPECT_TRUE(expect_format(older, FileFormat::application_package, "'x'").has_value());
}

// The refusal every reader of files shows: only a known other format is refused, in one sentence.
TEST(FileFormat, ExpectFormatRefusesOnlyAKnownOtherFormat) {
  Bytes package;
  ASSERT_TRUE(testing_support::full_package().write(package).has_value());
  Bytes report;
  ASSERT_TRUE(testing_support::full_report().write(report).has_value());
  struct Case {
    std::string label;
    Bytes bytes;
    FileFormat expected;
    std::string refusal;  // empty when the bytes pass
  };
  // A refusal names the bytes by the given name and gives both the detected and the expected
  // format. Bytes of no known format pass, leaving the reader to give its own reason.
  const std::vector<Case> cases{
      {"a package for the report reader", package, FileFormat::profile_report,
       "'x' is an application package, not a profile report"},
      {"a report for the package reader", report, FileFormat::application_package,
       "'x' is a profile report, not an application package"},
      {"JSON text for the package reader", text_bytes("{}"), FileFormat::application_package,
       "'x' is JSON text, not an application package"},
      {"a package for the package reader", package, FileFormat::application_package, ""},
      {"a report for the report reader", report, FileFormat::profile_report, ""},
      {"bytes of no format, for the reader to refuse", text_bytes("quv21"),
       FileFormat::profile_report, ""},
  };
  for (const auto& [label, bytes, expected, refusal] : cases) {
    SCOPED_TRACE(label);
    const auto checked = expect_format(bytes, expected, "'x'");
    if (refusal.empty()) {
      EXPECT_TRUE(checked.has_value());
    } else {
      ASSERT_FALSE(checked.has_value());
      // Format refusals are of kind Invalid, while framing and structure faults are of kind Capnp.
      EXPECT_EQ(checked.error().kind(), PackageError::Kind::Invalid);
      EXPECT_EQ(checked.error().message(), refusal);
    }
  }
}

}  // namespace
}  // namespace quv_package
