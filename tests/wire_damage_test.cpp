// Damaged messages, one per kind of damage: every reader names the same field and says the same
// sentence, found by walking the message's words where the platform's reader refused it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "full_report.hpp"
#include "message_shapes.hpp"
#include "quv_package/quv_package.hpp"
#include "wire_words.hpp"

namespace quv_package {
namespace {

using namespace testing_support;

// Word `index` counts from byte 8, past the one-word segment table a one-segment message begins
// with. The returned copy leaves the caller's bytes alone.
Bytes with_word(Bytes message, std::size_t index, Word word) {
  std::memcpy(message.data() + 8 + 8 * index, &word, sizeof word);
  return message;
}

// The word a struct or list pointer at word `from` points to.
std::size_t target_of(const WireView& view, std::size_t from) {
  // The low 32 bits hold a 2-bit kind and a signed 30-bit word offset from the word after the
  // pointer, and casting to int32 before the shift keeps the sign. For a pointer at word 10 whose
  // low half is 0x8, the offset is 2 and the target is word 13.
  const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(view.word(from))) >> 2;
  return static_cast<std::size_t>(static_cast<std::int64_t>(from) + 1 + offset);
}

// `message` with the last byte of the text that the pointer at word `pointer` leads to no zero.
Bytes unterminated_text(Bytes message, std::size_t pointer) {
  const WireView view(message);
  const std::size_t text = target_of(view, pointer);
  // A text list's count, in bits 35 and up, is its byte length including the terminating zero, so
  // count - 1 is that zero's index; at() throws rather than write outside.
  message.at(8 + 8 * text + (view.word(pointer) >> 35U) - 1) = 'x';
  return message;
}

struct Case {
  const char* label;
  Bytes bytes;
  std::string sentence;
};

std::vector<Case> damaged_packages() {
  const Bytes package = written(full_package());
  const WireView view(package);
  const StructAt root = view.root();
  const std::size_t tiles = view.pointer_index(root, 2);
  // The first element's data begins one word after the composite list's tag, so the tag is the
  // word just before it.
  const std::size_t tag = view.element(root, 2, 0).data_word - 1;
  const std::size_t version = view.pointer_index(root, 0);
  const std::size_t shape = view.pointer_index(view.element(root, 3, 0), 2);
  const std::size_t data = view.pointer_index(view.element(view.element(root, 2, 0), 0, 0), 0);

  // Bits 2..31 of a composite tag hold the element count. Putting 1000 there claims far more
  // elements than the list's words can hold.
  constexpr Word count_bits = 0xFFFFFFFCU;
  // The first segment is empty and the second holds the whole package, so segment 0 has no root
  // word to read.
  const std::vector<Word> no_root[] = {{}, only_segment(package)};
  return {
      {"a first segment without a root pointer", framed_segments(no_root),
       "(root): a pointer holds the wrong kind of value"},
      {"a root pointer to no segment", with_word(package, 0, far_pointer(0, 9, false)),
       "(root): a far pointer is malformed"},
      {"a list past the end of its segment",
       with_word(package, tiles, list_pointer(tiles, 1U << 20U, ElementSize::Composite, 3)),
       "tiles: a pointer points outside the message"},
      {"a struct where a list belongs",
       with_word(package, tiles, struct_pointer(tiles, tiles + 1, 1, 0)),
       "tiles: a pointer holds the wrong kind of value"},
      {"a far pointer whose landing pad lies past its segment",
       with_word(package, tiles, far_pointer(1U << 20U, 0, false)),
       "tiles: a far pointer is malformed"},
      {"a double-far pad that starts with no far pointer",
       with_word(package, tiles, far_pointer(1, 0, true)), "tiles: a far pointer is malformed"},
      {"a composite list whose elements need more words than it has",
       with_word(package, tag, (view.word(tag) & ~count_bits) | Word{1000} << 2U),
       "tiles: a list's elements run past its end"},
      {"a composite list whose tag is no struct", with_word(package, tag, view.word(tag) | 1U),
       "tiles: a pointer holds the wrong kind of value"},
      {"a text whose last byte is not zero", unterminated_text(package, version),
       "compiler_version: a text lacks its terminating zero"},
      {"a list of no-size elements where numbers belong",
       with_word(package, shape, list_pointer(shape, shape + 1, ElementSize::Void, 3)),
       "inputs[0].shape: a pointer holds the wrong kind of value"},
      {"a struct where data belongs", with_word(package, data, struct_pointer(data, data, 0, 0)),
       "tiles[0].segments[0].data: a pointer holds the wrong kind of value"},
  };
}

// The eager reader, PackageView and measure_package each meet the same damage and must print the
// same field path and sentence. measure_package's full debug string must also match the eager
// reader's.
TEST(WireDamage, EveryReaderNamesTheFieldAndTheDamage) {
  for (const Case& test : damaged_packages()) {
    SCOPED_TRACE(test.label);
    const auto read = Application::read(test.bytes);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), PackageError::Kind::Capnp);
    EXPECT_EQ(read.error().message(), test.sentence);
    const auto view = PackageView::open(test.bytes);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().message(), test.sentence);
    const auto sizes = measure_package(test.bytes);
    ASSERT_FALSE(sizes.has_value());
    EXPECT_EQ(sizes.error().message(), test.sentence);
    EXPECT_EQ(sizes.error().debug_string(), read.error().debug_string());
  }
}

// Damage behind far pointers is found in the segment the far pointers lead to.
TEST(WireDamage, FollowsFarPointersToTheDamage) {
  const Bytes package = written(full_package());
  const WireView view(package);
  const Bytes unterminated = unterminated_text(package, view.pointer_index(view.root(), 0));
  // The same unterminated text is reached through a far root, a double-far root and a resegmented
  // copy; each reader must still name the field inside the segment the pointers lead to.
  for (const Bytes& bytes :
       {far_root(unterminated), double_far_root(unterminated), resegmented(unterminated, 4)}) {
    const auto read = Application::read(bytes);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "compiler_version: a text lacks its terminating zero");
    const auto sizes = measure_package(bytes);
    ASSERT_FALSE(sizes.has_value());
    EXPECT_EQ(sizes.error().message(), "compiler_version: a text lacks its terminating zero");
  }
}

// A report's tiles are read one at a time, still against the message's own words.
TEST(WireDamage, ReportReadersNameTheFieldAndTheDamage) {
  const Bytes report = written(full_report());
  const WireView view(report);
  const StructAt sample = view.element(view.element(view.root(), 0, 0), 0, 0);
  // Pointer 1 of the first sample's first child is the kernel text, the field the sentence's path
  // names.
  const std::size_t kernel = view.pointer_index(view.child(sample, 0), 1);
  const Bytes damaged = unterminated_text(report, kernel);
  const std::string sentence = "tiles[0].samples[0].step.kernel: a text lacks its terminating zero";

  const auto read = ProfileReport::read(damaged);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), sentence);
  auto reader = ProfileReportReader::open(damaged);
  // Opening must succeed with the damage inside a tile; the damage surfaces only when read_tile
  // reaches tile 0, with the same full path the eager read gives.
  ASSERT_TRUE(reader.has_value()) << reader.error();
  TileProfile tile;
  const auto first = reader->read_tile(0, tile);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), sentence);
}

}  // namespace
}  // namespace quv_package
