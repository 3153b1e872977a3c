#include "message_shapes.hpp"

#include <cstring>

#include <capnp/any.h>
#include <capnp/dynamic.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include "quv_package/capnp_options.hpp"
#include "quv_package/format.hpp"

namespace quv_package::testing_support {
namespace {

constexpr std::size_t word_bytes = sizeof(Word);

// A reader of the framed message in aligned words of its own.
class OwnedMessage {
 public:
  explicit OwnedMessage(std::span<const std::uint8_t> framed)
      : words_(framed.size() / word_bytes),
        reader_((std::memcpy(words_.data(), framed.data(), words_.size() * word_bytes),
                 kj::arrayPtr(words_.data(), words_.size())),
                capnp_reader_options()) {}

  capnp::MessageReader& reader() { return reader_; }

 private:
  std::vector<capnp::word> words_;
  capnp::FlatArrayMessageReader reader_;
};

Bytes framed_words(kj::ArrayPtr<const capnp::word> words) {
  return testing_support::frame(
      std::span(reinterpret_cast<const Word*>(words.begin()), words.size()));
}

// Whether `field` of `record` holds anything but its default.
bool has_content(capnp::DynamicStruct::Reader record, capnp::StructSchema::Field field);

bool all_default(capnp::DynamicStruct::Reader record) {
  for (const auto field : record.getSchema().getFields()) {
    if (has_content(record, field)) return false;
  }
  return true;
}

bool has_content(capnp::DynamicStruct::Reader record, capnp::StructSchema::Field field) {
  const auto type = field.getType();
  if (type.isText()) return record.has(field) && record.get(field).as<capnp::Text>().size() != 0;
  if (type.isData()) return record.has(field) && record.get(field).as<capnp::Data>().size() != 0;
  if (type.isList())
    return record.has(field) && record.get(field).as<capnp::DynamicList>().size() != 0;
  if (type.isStruct()) {
    return record.has(field) && !all_default(record.get(field).as<capnp::DynamicStruct>());
  }
  return record.has(field, capnp::HasMode::NON_DEFAULT);
}

void copy_content(capnp::DynamicStruct::Reader from, capnp::DynamicStruct::Builder to) {
  for (const auto field : from.getSchema().getFields()) {
    if (!has_content(from, field)) continue;
    const auto type = field.getType();
    if (type.isStruct()) {
      copy_content(from.get(field).as<capnp::DynamicStruct>(),
                   to.init(field).as<capnp::DynamicStruct>());
    } else if (type.isList()) {
      const auto list = from.get(field).as<capnp::DynamicList>();
      auto copy = to.init(field, list.size()).as<capnp::DynamicList>();
      for (unsigned index = 0; index < list.size(); ++index) {
        if (type.asList().getElementType().isStruct()) {
          copy_content(list[index].as<capnp::DynamicStruct>(),
                       copy[index].as<capnp::DynamicStruct>());
        } else {
          copy.set(index, list[index]);
        }
      }
    } else {
      to.set(field, from.get(field));
    }
  }
}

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

Bytes resegmented(std::span<const std::uint8_t> single_segment_message, unsigned segment_words) {
  const std::vector<Word> segment = only_segment(single_segment_message);
  static_assert(sizeof(Word) == sizeof(capnp::word));
  const kj::ArrayPtr<const capnp::word> segments[] = {
      {reinterpret_cast<const capnp::word*>(segment.data()), segment.size()}};
  capnp::SegmentArrayMessageReader reader(kj::arrayPtr(segments, 1), capnp_reader_options());
  capnp::MallocMessageBuilder builder(segment_words, capnp::AllocationStrategy::FIXED_SIZE);
  builder.getRoot<capnp::AnyPointer>().set(reader.getRoot<capnp::AnyPointer>());
  const auto flat = capnp::messageToFlatArray(builder);
  const auto bytes = flat.asBytes();
  return {bytes.begin(), bytes.end()};
}

Bytes canonical(std::span<const std::uint8_t> framed) {
  OwnedMessage message(framed);
  return framed_words(message.reader().getRoot<capnp::AnyStruct>().canonicalize());
}

Bytes minimal(std::span<const std::uint8_t> framed, capnp::StructSchema root) {
  OwnedMessage message(framed);
  capnp::MallocMessageBuilder builder;
  copy_content(message.reader().getRoot<capnp::DynamicStruct>(root),
               builder.initRoot<capnp::DynamicStruct>(root));
  return framed_words(
      builder.getRoot<capnp::DynamicStruct>(root).asReader().as<capnp::AnyStruct>().canonicalize());
}

Bytes report_root(std::vector<Word> data, ReportTiles tiles, std::string_view text) {
  std::vector<Word> words{struct_pointer(0, 1, 2, 2)};
  words.insert(words.end(), data.begin(), data.end());
  const std::size_t tiles_pointer = words.size();
  words.resize(words.size() + 2, 0);
  switch (tiles) {
    case ReportTiles::one_struct:  // tile 3, no samples
      words[tiles_pointer] = list_pointer(tiles_pointer, words.size(), ElementSize::Composite, 2);
      words.push_back(composite_tag(1, 1, 1));
      words.push_back(3);
      words.push_back(0);
      break;
    case ReportTiles::numbers:  // tiles 3 and 4
      words[tiles_pointer] = list_pointer(tiles_pointer, words.size(), ElementSize::FourBytes, 2);
      words.push_back(3 | Word{4} << 32U);
      break;
    case ReportTiles::no_void:
      words[tiles_pointer] = list_pointer(tiles_pointer, words.size(), ElementSize::Void, 0);
      break;
  }
  if (!text.empty()) {
    const std::size_t pointer = tiles_pointer + 1;
    words[pointer] = list_pointer(pointer, words.size(), ElementSize::Byte,
                                  static_cast<std::uint32_t>(text.size() + 1));
    const auto text_in_words = text_words(text);
    words.insert(words.end(), text_in_words.begin(), text_in_words.end());
  }
  return frame(words);
}

Bytes older_generation_package() {
  constexpr std::uint16_t pointers = 12;
  std::vector<Word> words{struct_pointer(0, 1, 2, pointers), 4 | Word{0x40000} << 32U, 0x80000};
  words.resize(words.size() + pointers, 0);
  constexpr std::size_t target = 3 + 1;
  words[target] = list_pointer(target, words.size(), ElementSize::Byte, 6);
  const auto text = text_words("quv20");
  words.insert(words.end(), text.begin(), text.end());
  return frame(words);
}

}  // namespace quv_package::testing_support
