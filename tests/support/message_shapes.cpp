#include "message_shapes.hpp"

namespace quv_package::fuzz {
namespace {

constexpr std::size_t word_bytes = sizeof(Word);

void append_u32_le(Bytes& bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

Word far_pointer(std::size_t landing_word, std::uint32_t segment, bool double_far) {
  // Kind 2 in bits 0-1, the double-far flag in bit 2, the landing pad's index from bit 3 on.
  return Word{2U | (double_far ? 4U : 0U) | static_cast<std::uint32_t>(landing_word) << 3U} |
         Word{segment} << 32U;
}

Bytes framed_segments(std::span<const std::vector<Word>> segments) {
  Bytes bytes;
  append_u32_le(bytes, static_cast<std::uint32_t>(segments.size() - 1));
  for (const auto& segment : segments)
    append_u32_le(bytes, static_cast<std::uint32_t>(segment.size()));
  if (segments.size() % 2 == 0) append_u32_le(bytes, 0);
  for (const auto& segment : segments) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(segment.data());
    bytes.insert(bytes.end(), first, first + segment.size() * word_bytes);
  }
  return bytes;
}

std::vector<Word> only_segment(std::span<const std::uint8_t> framed) {
  const testing_support::WireView view(framed);
  std::vector<Word> words(view.segment_words());
  for (std::size_t index = 0; index < words.size(); ++index) words[index] = view.word(index);
  return words;
}

Bytes far_root(std::span<const std::uint8_t> single_segment_message) {
  const std::vector<Word> segments[] = {{far_pointer(0, 1, false)},
                                        only_segment(single_segment_message)};
  return framed_segments(segments);
}

Bytes double_far_root(std::span<const std::uint8_t> single_segment_message) {
  std::vector<Word> original = only_segment(single_segment_message);
  // The root struct follows the original root pointer, at word 1 of segment 2; the tag is that
  // root pointer with its offset cleared, keeping the kind and the section sizes.
  constexpr Word offset_bits = 0xFFFFFFFCU;
  const std::vector<Word> segments[] = {{far_pointer(0, 1, true)},
                                        {far_pointer(1, 2, false), original.at(0) & ~offset_bits},
                                        original};
  return framed_segments(segments);
}

}  // namespace quv_package::fuzz
