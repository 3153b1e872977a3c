// Message shapes that no writer of the library produces, made from a single-segment message: the
// root behind far and double-far pointers, and messages of several segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wire_words.hpp"

namespace quv_package::fuzz {

using testing_support::Word;
using Bytes = std::vector<std::uint8_t>;

// A far pointer to word `landing_word` of segment `segment`; a double-far one points to a landing
// pad of two words, a far pointer to the object and a tag that describes it.
[[nodiscard]] Word far_pointer(std::size_t landing_word, std::uint32_t segment, bool double_far);

// The segments in the standard stream framing.
[[nodiscard]] Bytes framed_segments(std::span<const std::vector<Word>> segments);

// The words of the only segment of a framed single-segment message.
[[nodiscard]] std::vector<Word> only_segment(std::span<const std::uint8_t> framed);

// The root reached from segment 0 through a far pointer to segment 1, which holds the original
// segment unchanged: its first word, the original root pointer, serves as landing pad.
[[nodiscard]] Bytes far_root(std::span<const std::uint8_t> single_segment_message);

// The root reached through a double-far pointer: segment 0 points to a landing pad in segment 1
// whose far pointer leads to the root struct in segment 2 and whose tag describes it.
[[nodiscard]] Bytes double_far_root(std::span<const std::uint8_t> single_segment_message);

}  // namespace quv_package::fuzz
