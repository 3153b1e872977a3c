// UTF-8 checking of message texts: where the first invalid sequence starts and how long it is.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <kj/exception.h>

#include "support/capnp_error.hpp"
#include "validation/utf8.hpp"

namespace quv_package::detail {
namespace {

TEST(CheckUtf8, AcceptsWellFormedTextUpToTheLastCodePoint) {
  const std::string texts[] = {
      "",
      std::string("plain ascii with a \0 byte inside", 32),
      "\xc2\x80 \xdf\xbf",                        // U+0080, U+07FF
      "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80",   // U+0800, U+D7FF, U+E000
      "\xef\xbf\xbf \xf0\x90\x80\x80",            // U+FFFF, U+10000
      "\xf4\x8f\xbf\xbf",                         // U+10FFFF
      "seven b\xc3\xa9 and more ascii after it",  // a sequence across an eight-byte block
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(check_utf8(text).has_value());
  }
}

TEST(CheckUtf8, ReportsTheValidPrefixAndTheLengthOfTheInvalidSequence) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t valid_up_to;
    std::optional<std::uint8_t> error_len;
  };
  const Case cases[] = {
      {"bytes that never start a sequence", "\xff\xfe", 0, 1},
      {"a lone continuation byte", "ab\x80", 2, 1},
      {"overlong two-byte form", "\xc0\x80", 0, 1},
      {"overlong two-byte form of 0x7f", "\xc1\xbf", 0, 1},
      {"overlong three-byte form", "\xe0\x9f\xbf", 0, 1},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", 0, 1},
      {"surrogate", "x\xed\xa0\x80", 1, 1},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 1},
      {"lead byte beyond F4", "\xf5\x80\x80\x80", 0, 1},
      {"second byte breaks a three-byte sequence", "\xe2\x28\xa1", 0, 1},
      {"third byte breaks a three-byte sequence", "\xe2\x82\x28", 0, 2},
      {"fourth byte breaks a four-byte sequence", "\xf0\x9f\x98\x28", 0, 3},
      {"an invalid sequence after valid multibyte text", "\xc3\xa9\xe2\x82\xac\xc3", 5,
       std::nullopt},
      {"text ends after a lead byte", "abc\xe2", 3, std::nullopt},
      {"text ends inside a three-byte sequence", "a\xe2\x82", 1, std::nullopt},
      {"text ends inside a four-byte sequence", "\xf0\x9f\x98", 0, std::nullopt},
      {"an invalid lead byte at the end is not a truncation", "a\xc0", 1, 1},
      {"a bad second byte at the end is not a truncation", "\xe0\x80", 0, 1},
      {"an invalid byte after two blocks of ascii", "0123456789abcdef\xff", 16, 1},
      {"an invalid byte inside a block of ascii", "0123456789\x80ghijk", 10, 1},
      {"text ends inside a sequence after ascii", "0123456789\xe2\x82", 10, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const auto checked = check_utf8(test.text);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), (Utf8Error{test.valid_up_to, test.error_len}));
  }
}

// The word-at-a-time ASCII test reads whole words, half words or single bytes depending on the
// length: a byte above 0x7F is found at every position of every length around those sizes.
TEST(IsAscii, FindsAHighByteAtEveryPositionOfEveryLength) {
  for (std::size_t length = 0; length <= 17; ++length) {
    std::string text(length, 'a');
    SCOPED_TRACE(length);
    EXPECT_TRUE(is_ascii(text));
    for (std::size_t position = 0; position < length; ++position) {
      SCOPED_TRACE(position);
      text[position] = '\x80';
      EXPECT_FALSE(is_ascii(text));
      text[position] = 'a';
    }
  }
}

}  // namespace
}  // namespace quv_package::detail

namespace quv_package::detail {
namespace {

// The platform copies system descriptions into its exceptions whatever their encoding; an error
// built from one is valid UTF-8, each invalid sequence one replacement character.
TEST(PlatformDescriptions, BecomeValidUtf8) {
  const kj::Exception exception(kj::Exception::Type::FAILED, __FILE__, __LINE__,
                                kj::str("open \xff\xfe: caf\xc3\xa9 \xe2\x82"));
  const PackageError error = capnp_failure(exception);
  EXPECT_EQ(error.capnp_error()->description,
            "open \xef\xbf\xbd\xef\xbf\xbd: caf\xc3\xa9 \xef\xbf\xbd");
  EXPECT_TRUE(check_utf8(error.debug_string()).has_value());
  EXPECT_TRUE(check_utf8(error.message()).has_value());
}

}  // namespace
}  // namespace quv_package::detail
