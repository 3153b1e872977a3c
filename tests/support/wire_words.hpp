// Cap'n Proto words by hand, independent of the platform's builder and reader: pointer words for
// building messages that no honest writer produces, framing of a single segment, and a small view
// that follows pointers through a single-segment message to check where the writers put each byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quv_package::testing_support {

using Word = std::uint64_t;

enum class ElementSize : std::uint8_t {
  Void = 0,
  Byte = 2,
  FourBytes = 4,
  Pointer = 6,
  Composite = 7
};

// The relative offset a pointer at word `from` stores to reach word `to`.
inline std::uint32_t pointer_offset(std::size_t from, std::size_t to) {
  const auto offset = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from) - 1;
  return static_cast<std::uint32_t>(offset) << 2U;
}

inline Word struct_pointer(std::size_t from, std::size_t to, std::uint16_t data_words,
                           std::uint16_t pointers) {
  return Word{pointer_offset(from, to)} | Word{data_words} << 32U | Word{pointers} << 48U;
}

// `count` is the element count, or the word count of the elements for a composite list.
inline Word list_pointer(std::size_t from, std::size_t to, ElementSize size, std::uint32_t count) {
  return Word{pointer_offset(from, to) | 1U} | Word{static_cast<std::uint8_t>(size)} << 32U |
         Word{count} << 35U;
}

inline Word composite_tag(std::uint32_t elements, std::uint16_t data_words,
                          std::uint16_t pointers) {
  return Word{elements << 2U} | Word{data_words} << 32U | Word{pointers} << 48U;
}

// The words of a text (its bytes, a terminating zero, padding to a whole word).
inline std::vector<Word> text_words(std::string_view text) {
  std::vector<Word> words(text.size() / 8 + 1);  // (size + 1 + 7) / 8, which cannot wrap
  std::memcpy(words.data(), text.data(), text.size());
  return words;
}

// A single-segment message in the standard stream framing.
inline std::vector<std::uint8_t> frame(std::span<const Word> words) {
  std::vector<std::uint8_t> bytes(8 + 8 * words.size());
  const auto size = static_cast<std::uint32_t>(words.size());
  std::memcpy(bytes.data() + 4, &size, sizeof size);
  std::memcpy(bytes.data() + 8, words.data(), 8 * words.size());
  return bytes;
}

// A struct found in a message: where its data section starts and how large its sections are.
struct StructAt {
  std::size_t data_word = 0;
  std::uint16_t data_words = 0;
  std::uint16_t pointers = 0;
};

// Follows struct and list pointers through a single-segment message. Throws std::runtime_error
// (reported by the test framework) when the message is not shaped as the test expects.
class WireView {
 public:
  explicit WireView(std::span<const std::uint8_t> framed) : framed_(framed) {
    if (framed.size() < 16 || load32(0) != 0) throw std::runtime_error("not a single segment");
  }

  [[nodiscard]] std::uint32_t segment_words() const { return load32(4); }
  [[nodiscard]] Word word(std::size_t index) const {
    Word value = 0;
    std::memcpy(&value, framed_.data() + 8 + 8 * index, sizeof value);
    return value;
  }

  [[nodiscard]] StructAt root() const { return struct_from(0); }

  // The data section of `at` as bytes.
  [[nodiscard]] std::span<const std::uint8_t> data(const StructAt& at) const {
    return framed_.subspan(8 + 8 * at.data_word, 8 * std::size_t{at.data_words});
  }

  [[nodiscard]] std::size_t pointer_index(const StructAt& at, unsigned pointer) const {
    if (pointer >= at.pointers) throw std::runtime_error("no such pointer");
    return at.data_word + at.data_words + pointer;
  }

  // The struct that pointer `pointer` of `at` points to.
  [[nodiscard]] StructAt child(const StructAt& at, unsigned pointer) const {
    return struct_from(pointer_index(at, pointer));
  }

  // Element `index` of the composite list that pointer `pointer` of `at` points to.
  [[nodiscard]] StructAt element(const StructAt& at, unsigned pointer, std::size_t index) const {
    const std::size_t from = pointer_index(at, pointer);
    const Word list = word(from);
    if ((list & 3U) != 1 || ((list >> 32U) & 7U) != 7)
      throw std::runtime_error("not a struct list");
    const std::size_t tag_index = target(from, list);
    const Word tag = word(tag_index);
    StructAt element{0, static_cast<std::uint16_t>(tag >> 32U),
                     static_cast<std::uint16_t>(tag >> 48U)};
    if (index >= (tag & 0xFFFFFFFFU) >> 2U) throw std::runtime_error("no such element");
    element.data_word = tag_index + 1 + index * (element.data_words + element.pointers);
    return element;
  }

 private:
  [[nodiscard]] std::uint32_t load32(std::size_t offset) const {
    std::uint32_t value = 0;
    std::memcpy(&value, framed_.data() + offset, sizeof value);
    return value;
  }

  static std::size_t target(std::size_t from, Word pointer) {
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer)) >> 2;
    return static_cast<std::size_t>(static_cast<std::int64_t>(from) + 1 + offset);
  }

  [[nodiscard]] StructAt struct_from(std::size_t from) const {
    const Word pointer = word(from);
    if (pointer == 0 || (pointer & 3U) != 0) throw std::runtime_error("not a struct pointer");
    return StructAt{target(from, pointer), static_cast<std::uint16_t>(pointer >> 32U),
                    static_cast<std::uint16_t>(pointer >> 48U)};
  }

  std::span<const std::uint8_t> framed_;
};

}  // namespace quv_package::testing_support
