// Writing a package into memory the caller owns (exactly its size, measured first) and in pieces
// whose segment data is the records' own: the bytes of `write` either way, and every refusal of
// `write` before anything is written.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quv_package/quv_package.hpp"
#include "sample.hpp"

namespace quv_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::full_package;
using testing_support::sample;

// Where a piece handed to the sink lives and how long it is, so that the test can compare
// addresses with the records' own data.
struct Piece {
  const std::uint8_t* at;
  std::size_t size;
};

// Streams `application`, noting each piece; returns the bytes handed over.
std::expected<Bytes, PackageError> streamed(const Application& application,
                                            std::vector<Piece>* pieces = nullptr) {
  Bytes bytes;
  auto written = application.write_streamed(
      [&](std::span<const std::uint8_t> piece) -> std::expected<void, PackageError> {
        // Recording is optional; callers that only want the bytes pass no vector.
        if (pieces != nullptr) pieces->push_back({piece.data(), piece.size()});
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return {};
      });
  // This sink never fails, so any error here comes from `write_streamed` itself.
  if (!written) return std::unexpected(std::move(written).error());
  return bytes;
}

std::vector<std::pair<std::string, Application>> packages() {
  Application data_heavy = full_package();
  // 0x3003 bytes is not a whole number of 8-byte words, so the writer must pad the data; the
  // memory size grows to 0x4000 so that the data still fits inside it.
  data_heavy.tiles[1].segments[0].data.assign(0x3003, 0x77);  // not a whole number of words
  data_heavy.tiles[1].segments[0].memory_size = 0x4000;
  // A segment with memory but no data, which the writer must handle without any data bytes.
  data_heavy.tiles[1].segments.push_back(
      {.address = 0x60000, .memory_size = 0x10, .data = {}, .flags = 0});
  return {{"sample", sample()},
          {"full-featured", full_package()},
          {"empty lists", Application{.compiler_version = "", .tiles = {TileImage{}}}},
          {"data-heavy", std::move(data_heavy)}};
}

TEST(PackageDestinations, GiveTheBytesOfWriteEveryWay) {
  for (const auto& [name, application] : packages()) {
    SCOPED_TRACE(name);
    Bytes expected;
    ASSERT_TRUE(application.write(expected).has_value());
    // The measured size must equal the length `write` actually produces, since `write_into`
    // accepts only a destination of exactly that size.
    const auto size = application.encoded_size();
    ASSERT_TRUE(size.has_value()) << size.error();
    EXPECT_EQ(*size, expected.size());

    // At a word boundary the message is built in place; one byte further, on the heap.
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(offset);
      // 64-bit words give 8-byte aligned storage, and two spare words leave room for the one-byte
      // shift. The filler bytes would show up in the comparison if any of them were left
      // unwritten.
      std::vector<std::uint64_t> words(*size / 8 + 2, 0xfefefefefefefefeU);
      const std::span<std::uint8_t> destination(
          reinterpret_cast<std::uint8_t*>(words.data()) + offset, *size);
      const auto written = application.write_into(destination);
      ASSERT_TRUE(written.has_value()) << written.error();
      // The aligned and unaligned destinations must both receive the exact bytes of `write`.
      EXPECT_EQ(Bytes(destination.begin(), destination.end()), expected);
    }

    std::vector<Piece> pieces;
    const auto bytes = streamed(application, &pieces);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, expected);
    // Each segment's data is handed over from the records themselves, never from a copy.
    for (const auto& tile : application.tiles) {
      for (const auto& segment : tile.segments) {
        // A segment without data hands nothing over, so there is no piece to look for.
        if (segment.data.empty()) continue;
        // Matching by address and length shows the sink saw the vector's own storage.
        EXPECT_TRUE(std::ranges::any_of(pieces, [&](const Piece& piece) {
          return piece.at == segment.data.data() && piece.size == segment.data.size();
        }));
      }
    }
  }
}

TEST(PackageDestinations, RefuseAsWriteDoesBeforeWritingAnything) {
  Application no_tiles;
  Application bad_text = full_package();
  // A lone 0xff byte is never valid UTF-8, so the fault is at byte 0.
  bad_text.debug_symbols[0].name = "\xff";
  const std::pair<Application, std::string> cases[] = {
      {no_tiles, "application has no tiles"},
      {bad_text, "debug_symbols[0].name is not valid utf-8: invalid byte sequence at byte 0"},
  };
  for (const auto& [application, message] : cases) {
    SCOPED_TRACE(message);
    Bytes sink;
    const auto written = application.write(sink);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().invalid_message(), message);

    const auto size = application.encoded_size();
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error().debug_string(), written.error().debug_string());
    // 64 bytes is not the point of this check: the error expected is the one from `write`, so
    // these faults are found before any size comparison could refuse the destination.
    Bytes destination(64);
    const auto into = application.write_into(destination);
    ASSERT_FALSE(into.has_value());
    EXPECT_EQ(into.error().debug_string(), written.error().debug_string());
    std::vector<Piece> pieces;
    const auto bytes = streamed(application, &pieces);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().debug_string(), written.error().debug_string());
    // No piece reached the sink, so nothing is streamed before the package is checked.
    EXPECT_TRUE(pieces.empty());
  }
}

TEST(PackageDestinations, RefuseADestinationOfAnotherSize) {
  const Application application = full_package();
  const std::size_t size = application.encoded_size().value();
  // Empty, one byte short, one byte over and a word over: every size but the exact one is refused.
  for (const std::size_t held : {std::size_t{0}, size - 1, size + 1, size + 8}) {
    SCOPED_TRACE(held);
    Bytes destination(held, 0x5a);
    const auto written = application.write_into(destination);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().invalid_message(), "the destination holds " + std::to_string(held) +
                                                     " bytes; the package takes " +
                                                     std::to_string(size));
    // A refused destination keeps its 0x5a filler, so nothing is written into it before the size
    // check.
    EXPECT_EQ(destination, Bytes(held, 0x5a));
  }
}

// A sink's error ends the write at once and comes back as it is.
TEST(PackageDestinations, StopAtTheSinksFirstError) {
  const Application application = full_package();
  for (const std::size_t failing : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(failing);
    std::size_t calls = 0;
    const auto written = application.write_streamed(
        [&](std::span<const std::uint8_t>) -> std::expected<void, PackageError> {
          // Fails on the first or the second piece, to cover an error both before and after a
          // piece was accepted.
          if (++calls == failing) return std::unexpected(PackageError::invalid("disk full"));
          return {};
        });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().invalid_message(), "disk full");
    // No call follows the one that failed.
    EXPECT_EQ(calls, failing);
  }
}

}  // namespace
}  // namespace quv_package
