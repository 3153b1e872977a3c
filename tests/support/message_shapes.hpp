// Message shapes that no writer of the library produces but every reader must take: the root behind
// far and double-far pointers, messages of several segments, Cap'n Proto's canonical form, and a
// minimal form in which every field at its default is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <capnp/schema.h>

#include "wire_words.hpp"

namespace quv_package::testing_support {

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

// The same message copied into segments of `segment_words` words each (larger objects get a
// segment of their own), so pointers between objects become far pointers.
[[nodiscard]] Bytes resegmented(std::span<const std::uint8_t> single_segment_message,
                                unsigned segment_words);

// The framed message in Cap'n Proto's canonical form, one segment: each struct's trailing zero data
// words and null pointers trimmed (a list's elements to what its widest element needs).
[[nodiscard]] Bytes canonical(std::span<const std::uint8_t> framed);

// The framed message, whose root is a `root` struct, with every field that holds its default left
// absent: default numbers zero, empty texts, data and lists and all-default structs as null
// pointers; then in the canonical form, where an all-default list element takes no space at all.
[[nodiscard]] Bytes minimal(std::span<const std::uint8_t> framed, capnp::StructSchema root);

// How another producer may store a report's tiles at its first pointer.
enum class ReportTiles : std::uint8_t { one_struct, numbers, no_void };

// A root of two data words, `data`, and two pointers: the tiles, stored as `tiles` says, and the
// text `text` at the second when one is given (a field of a newer schema).
[[nodiscard]] Bytes report_root(std::vector<Word> data, ReportTiles tiles,
                                std::string_view text = {});

// A package root of an older generation: schema version 4, target "quv20", another tile memory
// window, a null compiler version and nothing else.
[[nodiscard]] Bytes older_generation_package();

}  // namespace quv_package::testing_support
