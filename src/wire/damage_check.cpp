/*
 * Re-runs, on the message's own words, the checks a getter makes when it follows one pointer.
 * `damage_at` resolves the pointer through `Segments::follow`. `kind_damage` then compares the
 * resolved pointer's kind with the expectation. `object_damage` checks the bounds for that kind: a
 * struct's size, the byte count of text or data and the text's closing zero, or a list, which goes
 * to `composite_damage` or `plain_list_damage`. Each step returns the first damage it finds, so a
 * later check runs only on a pointer that passed the earlier ones.
 */
#include "wire/damage_check.hpp"

namespace quv_package::wire {
namespace {

using Kind = Expectation::Kind;
using capnp::ElementSize;

constexpr std::uint64_t bits_per_word = 64;

// Only data bits per element; a pointer element's 64 bits come from `pointers_per_element`, so a
// POINTER list gets 0 here.
std::uint64_t data_bits(ElementSize size) {
  switch (size) {
    case ElementSize::BIT:
      return 1;
    case ElementSize::BYTE:
      return 8;
    case ElementSize::TWO_BYTES:
      return 16;
    case ElementSize::FOUR_BYTES:
      return 32;
    case ElementSize::EIGHT_BYTES:
      return 64;
    case ElementSize::VOID:
    case ElementSize::POINTER:
    case ElementSize::INLINE_COMPOSITE:
      break;
  }
  return 0;
}

std::uint64_t pointers_per_element(ElementSize size) {
  return size == ElementSize::POINTER ? 1 : 0;
}

// The pointer's own kind against the getter's: struct for a struct, a list for the others, and
// a list of bytes for a text or data (checked before the bounds, as the reader does).
std::optional<MessageDamage> kind_damage(Pointer pointer, Expectation expected) {
  // Text and data are lists on the wire, so only a struct expectation wants a struct pointer.
  const auto wanted =
      expected.kind == Kind::structure ? Pointer::Kind::structure : Pointer::Kind::list;
  if (pointer.kind() != wanted) return MessageDamage::wrong_kind;
  const bool bytes = expected.kind == Kind::text || expected.kind == Kind::data;
  if (bytes && pointer.element_size() != ElementSize::BYTE) return MessageDamage::wrong_kind;
  return std::nullopt;
}

// A composite list: its tag (a struct pointer), then elements of the tag's size within the words
// the pointer gives.
std::optional<MessageDamage> composite_damage(const Target& target, ElementSize expected) {
  // For a composite list the count is of words, not elements; the tag takes one more word, hence
  // `words + 1`.
  const std::uint64_t words = target.pointer.list_count();
  if (!target.holds(words + 1)) return MessageDamage::pointer_outside;
  const Pointer tag = Pointer::at(target.segment.data() + target.start);
  if (tag.kind() != Pointer::Kind::structure) return MessageDamage::wrong_kind;
  // Widened to 64 bits because a 30-bit element count times up to 2^17 words can exceed 32 bits.
  // For example, 3 elements of 2 words need 6 words, so a pointer giving 5 words is an overrun.
  if (std::uint64_t{tag.tag_elements()} * tag.struct_words() > words) {
    return MessageDamage::elements_overrun;
  }
  // A struct list serves a primitive getter only if its elements have a data word, or a pointer
  // getter only if they have a pointer; a bit getter never accepts one.
  switch (expected) {
    case ElementSize::BIT:
      return MessageDamage::wrong_kind;
    case ElementSize::BYTE:
    case ElementSize::TWO_BYTES:
    case ElementSize::FOUR_BYTES:
    case ElementSize::EIGHT_BYTES:
      if (tag.data_words() == 0) return MessageDamage::wrong_kind;
      break;
    case ElementSize::POINTER:
      if (tag.pointer_count() == 0) return MessageDamage::wrong_kind;
      break;
    case ElementSize::VOID:
    case ElementSize::INLINE_COMPOSITE:
      break;
  }
  return std::nullopt;
}

// Any other list: its elements within the segment, and at least as large as the getter's (a list
// of smaller elements holds the wrong kind of value).
std::optional<MessageDamage> plain_list_damage(const Target& target, ElementSize expected) {
  const ElementSize size = target.pointer.element_size();
  // Bits per element: TWO_BYTES gives 16 and POINTER gives 0 + 64.
  const std::uint64_t step = data_bits(size) + pointers_per_element(size) * bits_per_word;
  // Rounded up to whole words. Ten BIT elements take (10 + 63) / 64 = 1 word, and three FOUR_BYTES
  // elements take 96 bits, which is 2 words.
  const std::uint64_t words =
      (std::uint64_t{target.pointer.list_count()} * step + bits_per_word - 1) / bits_per_word;
  if (!target.holds(words)) return MessageDamage::pointer_outside;
  // Needed because a VOID or struct getter has 0 data bits and 0 pointers, so the size comparison
  // below would let a bit list through.
  if (size == ElementSize::BIT && expected != ElementSize::BIT) return MessageDamage::wrong_kind;
  // Larger elements pass: an EIGHT_BYTES list satisfies a FOUR_BYTES getter, but a BYTE list fails
  // a TWO_BYTES one.
  if (data_bits(expected) > data_bits(size) ||
      pointers_per_element(expected) > pointers_per_element(size)) {
    return MessageDamage::wrong_kind;
  }
  return std::nullopt;
}

std::optional<MessageDamage> object_damage(const Target& target, Expectation expected) {
  const Pointer pointer = target.pointer;
  switch (expected.kind) {
    case Kind::structure:
      if (!target.holds(pointer.struct_words())) return MessageDamage::pointer_outside;
      return std::nullopt;
    case Kind::text:
    case Kind::data: {
      const std::uint64_t bytes = pointer.list_count();
      // Bytes round up to words: 9 bytes need 2 words.
      if (!target.holds((bytes + 7) / 8)) return MessageDamage::pointer_outside;
      if (expected.kind == Kind::data) return std::nullopt;
      const auto* text =
          reinterpret_cast<const std::uint8_t*>(target.segment.data() + target.start);
      // The last counted byte must be zero, so empty text, with no room for a terminator, counts
      // as unterminated.
      if (bytes == 0 || text[bytes - 1] != 0) return MessageDamage::text_unterminated;
      return std::nullopt;
    }
    case Kind::list:
      break;
  }
  if (pointer.element_size() == ElementSize::INLINE_COMPOSITE) {
    return composite_damage(target, expected.elements);
  }
  return plain_list_damage(target, expected.elements);
}

}  // namespace

std::optional<MessageDamage> damage_at(const Segments* segments, const Word* pointer,
                                       Expectation expected) {
  const Pointer word = Pointer::at(pointer);
  if (word.is_null()) return std::nullopt;
  // A far pointer can only be judged by following it, so without segments the walk cannot tell and
  // reports nothing.
  if (segments == nullptr || !segments->segment_of(pointer)) {
    if (word.kind() == Pointer::Kind::far) return std::nullopt;
    return kind_damage(word, expected);
  }
  const auto target = segments->follow(pointer);
  if (!target) return target.error();
  // The kind is checked on the landing pad or double-far tag, not on the far pointer itself.
  if (auto wrong = kind_damage(target->pointer, expected)) return wrong;
  return object_damage(*target, expected);
}

}  // namespace quv_package::wire
