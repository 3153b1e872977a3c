// Finding the segment of a word of a framed message, where segments may be empty: an empty segment
// starts where the next one does, and holds no word.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "wire/segments.hpp"

namespace quv_package::wire {
namespace {

// The framed message of segments of `sizes` words, its segments zero, and two words after it.
std::vector<Word> framed(const std::vector<std::uint32_t>& sizes) {
  std::vector<std::uint32_t> table(2 * (sizes.size() / 2 + 1), 0);
  table[0] = static_cast<std::uint32_t>(sizes.size() - 1);
  std::ranges::copy(sizes, table.begin() + 1);
  std::size_t words = table.size() / 2 + 2;
  for (const auto size : sizes) words += size;
  std::vector<Word> message(words);
  std::memcpy(static_cast<void*>(message.data()), table.data(),
              table.size() * sizeof(std::uint32_t));
  return message;
}

TEST(WireSegments, EachWordIsInTheSegmentThatHoldsItAndNoOtherWordIsInAny) {
  const std::vector<std::vector<std::uint32_t>> layouts = {
      {3}, {0, 2}, {2, 0, 0, 3}, {1, 0, 1, 0}, {0, 0, 0}, {4, 1, 0, 2, 0, 0, 1, 5, 0},
  };
  for (const auto& sizes : layouts) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    const std::vector<Word> message = framed(sizes);
    const std::size_t table_words = sizes.size() / 2 + 1;
    const auto segments = Segments::of(std::span<const Word>(message.data(), message.size() - 2));
    // Where each segment starts, and which one, by number, holds each word of the message and
    // the two after it.
    std::vector<std::size_t> starts;
    std::vector<std::optional<std::size_t>> holder(message.size());
    std::size_t start = table_words;
    for (std::size_t segment = 0; segment < sizes.size(); ++segment) {
      starts.push_back(start);
      for (std::size_t word = start; word < start + sizes[segment]; ++word) holder[word] = segment;
      start += sizes[segment];
    }
    for (std::size_t word = 0; word < message.size(); ++word) {
      SCOPED_TRACE(word);
      const auto found = segments.segment_of(message.data() + word);
      ASSERT_EQ(found.has_value(), holder[word].has_value());
      if (!found) continue;
      EXPECT_EQ(found->data(), message.data() + starts[*holder[word]]);
      EXPECT_EQ(found->size(), sizes[*holder[word]]);
    }
  }
}

}  // namespace
}  // namespace quv_package::wire
