// The JSON mapping of the command-line tool, below the level the command-line tests reach: byte
// texts, every kind of value, and strict parsing.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "byte_text.hpp"
#include "dump_text_reader.hpp"
#include "example_package.hpp"
#include "json_scalars.hpp"
#include "json_text.hpp"
#include "package_json.hpp"
#include "quvpkg_json_oracle.hpp"

namespace quvpkg {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteText, RoundTripsEveryTailLength) {
  Bytes bytes;
  for (std::size_t length = 0; length < 8; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(decode_hex(encode_hex(bytes)), bytes);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
    bytes.push_back(static_cast<std::uint8_t>(0xf7 - 37 * length));
  }
  EXPECT_EQ(encode_hex(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(encode_base64(Bytes{'A'}), "QQ==");
  EXPECT_EQ(encode_base64(Bytes{'A', 'B'}), "QUI=");
  EXPECT_EQ(encode_base64(Bytes{'A', 'B', 'C'}), "QUJD");
  EXPECT_EQ(decode_hex("AbFf"), (Bytes{0xab, 0xff}));
}

// Long arrays go through the 16-byte steps; each group of their text must match the text of the
// same bytes encoded alone, and decode back.
TEST(ByteText, LongArraysEncodeAsTheirGroupsDo) {
  Bytes bytes;
  for (std::size_t length = 0; length < 100; ++length) {
    SCOPED_TRACE(length);
    const std::string hex = encode_hex(bytes);
    const std::string base64 = encode_base64(bytes);
    EXPECT_EQ(decode_hex(hex), bytes);
    EXPECT_EQ(decode_base64(base64), bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_EQ(hex.substr(2 * i, 2), encode_hex(Bytes{bytes[i]}));
    }
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
      EXPECT_EQ(base64.substr(i / 3 * 4, 4), encode_base64(std::span(bytes).subspan(i, 3)));
    }
    bytes.push_back(static_cast<std::uint8_t>(length * 167 + 13));
  }
}

TEST(ByteText, RefusesAnythingButTheOneEncoding) {
  for (const char* text : {"0", "0g", "x0", " 00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_hex(text));
  }
  // Padding bits must be zero ("QR==" would decode to "A" as well), padding only at the end.
  for (const char* text :
       {"QQ=", "QR==", "QUJ=", "Q===", "====", "QQ=A", "QQ==QUJD", "QU*D", "QUJD\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_base64(text));
  }
}

// A text is quoted as the JSON library quotes it, whatever its length and wherever a character
// that needs an escape lies: in a block of 16, in the last bytes, or alone.
TEST(JsonScalars, TextsAreQuotedAsTheLibraryQuotesThem) {
  for (const char special : {'"', '\\', '\x01', '\x1f', '\n', '\x7f'}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        if (at < length) text[at] = special;  // at == length: nothing to escape
        std::string quoted(quoted_json_room(text.size()), '\0');
        quoted.resize(
            static_cast<std::size_t>(write_quoted_json(quoted.data(), text) - quoted.data()));
        ASSERT_EQ(quoted, Json(text).dump()) << length << " " << at << " " << int{special};
      }
    }
  }
}

TEST(JsonMapping, RecordsRoundTripWithEveryValueAtItsLimits) {
  quv_package::ProfileStep step{
      .local_index = std::numeric_limits<std::uint32_t>::max(),
      .operation = "\xe2\x9c\x93 \"op\"\n",
      .kind = quv_package::StepKind::Synchronization,
      .metadata = {{"", ""}},
      .exchange_activities = {{.fanout = 0xffff,
                               .paired = true,
                               .kind = quv_package::ExchangeActivityKind::PartnerBusy,
                               .start_cycle = 5,
                               .end_cycle = 4}}};
  quv_package::Application application = example_package();
  application.profile_tiles[0].steps.push_back(step);
  application.host_exchange.command_offset = std::numeric_limits<std::uint64_t>::max();
  application.tiles[0].segments[0].data = {0x00, 0xff};
  for (const auto encoding : {DataEncoding::hex, DataEncoding::base64}) {
    SCOPED_TRACE(data_encoding_name(encoding));
    const auto text = render_json_text(dump_document(application, encoding));
    auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto back = application_from_json(std::move(*parsed));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, application);
  }
}

std::expected<quv_package::Application, std::string> strict_read(const std::string& text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto application = application_from_json(std::move(*parsed));
  if (!application) return std::unexpected(application.error().text());
  return std::move(*application);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The quick pass reads what dump writes; everything else, accepted or refused, gives exactly what
// the document reader gives for a text with at most one fault, and the quick pass never accepts
// what the strict reader refuses.
TEST(DumpText, QuickPassAgreesWithTheStrictReader) {
  quv_package::Application application = example_package();
  application.compiler_version = "\xe2\x9c\x93 \"v\"\t1\\";
  application.tiles[0].segments[0].data.resize(100);
  for (std::size_t i = 0; i < 100; ++i) {
    application.tiles[0].segments[0].data[i] = static_cast<std::uint8_t>(i * 37);
  }
  for (const auto encoding : {DataEncoding::hex, DataEncoding::base64}) {
    SCOPED_TRACE(data_encoding_name(encoding));
    const std::string dump = dump_text(application, encoding);
    // Read from a padded copy, then in place from text that really has 64 bytes to spare.
    std::string spare = dump + std::string(64, ' ');
    EXPECT_EQ(detail::application_from_dump_layout(bytes_of(dump), dump.size()), application);
    EXPECT_EQ(
        detail::application_from_dump_layout(bytes_of(spare).first(dump.size()), spare.size()),
        application);
    Json reordered = parse_json_text(dump).value();
    reordered.erase("format");
    reordered["format"] = application_json_format;
    const auto replaced = [&](std::string_view from, std::string_view to) {
      std::string text = dump;
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      return text.replace(at, from.size(), to);
    };
    const std::string relabelled =
        encoding == DataEncoding::hex
            ? replaced("\"data_encoding\": \"hex\"", "\"data_encoding\": \"base64\"")
            : dump;
    const std::string variants[] = {
        render_json_text(reordered),
        replaced("\"compiler_version\": \"", "\"compiler_version\": \"\\u001b"),
        replaced("\"compiler_version\": \"", "\"compiler_version\": \"\xff"),
        replaced("\"tiles\": [", "\"compiler_version\": \"x\",\n  \"tiles\": ["),
        replaced("\"entry_point\": ", "\"entry_point\": -"),
        replaced("\"physical_tile\": 0", "\"physical_tile\": 4294967296"),
        replaced("\"physical_tile\": 0", "\"physical_tile\": -0"),
        replaced("\"physical_tile\": 0", "\"physical_tile\": 0.0"),
        replaced("\"kind\": \"", "\"kind\": \"x"),
        relabelled,
        dump + "}",
        dump + "x",
        dump.substr(0, dump.size() - 3),
    };
    // A fault is refused where it stands, before a fault of the text that follows it.
    const std::string two_faults = replaced("\"paired\": ", "\"paired\": 1 || ");
    EXPECT_EQ(application_from_dump_text(bytes_of(two_faults), two_faults.size()).error(),
              "profile_tiles[0].steps[0].exchange_activities[0].paired: expected true or false");
    for (const auto& variant : variants) {
      SCOPED_TRACE(variant.substr(0, 200));
      const auto strict = strict_read(variant);
      EXPECT_TRUE(application_from_dump_text(bytes_of(variant), variant.size()) == strict);
      if (!strict) {
        EXPECT_FALSE(detail::application_from_dump_layout(bytes_of(variant), variant.size()));
      }
    }
  }
}

// Every dump packs back to the package's own bytes, whatever its segments hold: through the quick
// pass straight into the package as pack does, and through the strict reader. Half the rounds hold
// only bytes whose base64 text uses hexadecimal digits alone, as a hex dump's texts do ("0123" is
// d3 5d b7).
TEST(DumpText, EveryDumpPacksBackToTheSameBytes) {
  std::mt19937 random(20261213);
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  constexpr std::string_view hex_digits = "0123456789abcdef";
  // The example's tiles alone keep each round short.
  const quv_package::Application tiles_only{.tiles = example_package().tiles};
  for (int round = 0; round < 300; ++round) {
    quv_package::Application application = tiles_only;
    const bool hex_like = round % 2 == 0;
    for (auto& tile : application.tiles) {
      for (auto& segment : tile.segments) {
        if (hex_like) {
          std::string text(4 * below(12), '0');
          for (char& c : text) c = hex_digits[below(hex_digits.size())];
          segment.data = decode_base64(text).value();
        } else {
          segment.data.resize(below(40));
          for (auto& byte : segment.data) byte = static_cast<std::uint8_t>(below(256));
        }
      }
    }
    Bytes expected;
    ASSERT_TRUE(application.write(expected).has_value());
    for (const auto encoding : {DataEncoding::hex, DataEncoding::base64}) {
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << ", " << data_encoding_name(encoding));
      const std::string dump = dump_text(application, encoding);
      auto layout = dump_layout(bytes_of(dump), dump.size());
      ASSERT_TRUE(layout.has_value());
      Bytes packed;
      ASSERT_TRUE(layout->records.write(packed, layout->data).has_value());
      EXPECT_EQ(packed, expected);
      const auto strict = strict_read(dump);
      ASSERT_TRUE(strict.has_value()) << strict.error();
      EXPECT_EQ(*strict, application);
    }
  }
}

TEST(JsonMapping, RefusesValuesOutOfTheirFieldsRange) {
  const Json good = to_json(example_package().profile_tiles[0].steps[0], DataEncoding::hex);
  struct Case {
    const char* member;
    Json value;
    std::string message;
  };
  const Case cases[] = {
      {"fanout", 65536,
       "exchange_activities[0].fanout: 65536 does not fit in an unsigned 16-bit number"},
      {"fanout", 65535, ""},
      {"paired", 1, "exchange_activities[0].paired: expected true or false"},
      {"start_cycle", 1.0,
       "exchange_activities[0].start_cycle: expected an unsigned 32-bit number"},
      {"end_cycle", -0, ""},
      {"end_cycle", nullptr,
       "exchange_activities[0].end_cycle: expected an unsigned 32-bit number"},
      {"kind", 2, "exchange_activities[0].kind: expected one of Send, Receive, PartnerBusy"},
      {"kind", "PartnerBusy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + c.value.dump());
    Json changed = good;
    changed["exchange_activities"][0][c.member] = c.value;
    quv_package::ProfileStep step;
    const auto read = from_json(changed, FieldPath(), DataEncoding::hex, step);
    EXPECT_EQ(read ? std::string() : read.error().text(), c.message);
  }
  Json text_as_number = good;
  text_as_number["metadata"][0]["value"] = 8;
  quv_package::ProfileStep step;
  EXPECT_EQ(from_json(text_as_number, FieldPath(), DataEncoding::hex, step).error().text(),
            "metadata[0].value: expected a text");
}

TEST(JsonMapping, DataFollowsTheDeclaredEncoding) {
  const quv_package::Segment segment{
      .address = 0x4c000, .memory_size = 4, .data = {1, 2, 3}, .flags = 0};
  EXPECT_EQ(to_json(segment, DataEncoding::hex)["data"], "010203");
  EXPECT_EQ(to_json(segment, DataEncoding::base64)["data"], "AQID");
  EXPECT_EQ(to_json(segment, DataEncoding::omit)["data"], Json({{"omitted_bytes", 3}}));

  quv_package::Segment read;
  const FieldPath root;
  const auto tiles = root.field("tiles");
  const auto tile = tiles.element(2);
  // Hex text that cannot be base64 is refused with a word on why; other text plainly.
  EXPECT_EQ(from_json(to_json(segment, DataEncoding::hex), tile, DataEncoding::base64, read)
                .error()
                .text(),
            "tiles[2].data: base64 data that uses only hexadecimal digits, as hex data does; check "
            "data_encoding (\"hex\" or \"base64\")");
  EXPECT_EQ(from_json(Json("AQI*"), tile, DataEncoding::base64, read.data).error().text(),
            "tiles[2]: invalid base64 data");
  EXPECT_EQ(
      from_json(to_json(segment, DataEncoding::omit), tile, DataEncoding::hex, read).error().text(),
      "tiles[2].data: expected a hexadecimal text");
}

TEST(JsonText, RefusesRepeatedMembersAndBrokenText) {
  EXPECT_TRUE(parse_json_text(R"({"a": {"x": 1}, "b": {"x": 2}, "c": [{"x": 1}, {"x": 2}]})"));
  EXPECT_EQ(parse_json_text(R"({"tiles": [{"physical_tile": 1, "physical_tile": 2}]})").error(),
            "duplicate member \"physical_tile\"");
  EXPECT_EQ(parse_json_text("{\"a\": \"\xff\"}").error(),
            "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
            "ill-formed UTF-8 byte; last read: '\"\xff'");
  EXPECT_EQ(parse_json_text("").error(),
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal");
}

}  // namespace
}  // namespace quvpkg
