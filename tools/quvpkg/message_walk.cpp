/*
 * Walks a Cap'n Proto message through its dynamic readers and tells a MessageVisitor about each
 * pointed-to object with its size in words, each text and each enum value. walk_fields loops over
 * a struct's schema fields, and walk_field reads one of them and turns library exceptions into
 * MessageDamage carrying the field's path. walk_value dispatches on the value's kind and recurses
 * through walk_list and walk_fields. Word counts come from the readers' section sizes and element
 * sizes.
 */
#include "message_walk.hpp"

#include <cctype>

#include <capnp/any.h>
#include <kj/exception.h>

namespace quvpkg {
namespace {

constexpr std::uint64_t word_bytes = sizeof(capnp::word);

// Rounds up to whole words: 9 bytes give (9 + 7) / 8 = 2.
std::uint64_t words_for_bytes(std::uint64_t bytes) {
  return (bytes + word_bytes - 1) / word_bytes;
}

std::uint64_t struct_words(capnp::AnyStruct::Reader record) {
  // The data section is measured in bytes and rounded up, and each pointer is one word: 12 data
  // bytes and 3 pointers give 2 + 3 = 5 words.
  return words_for_bytes(record.getDataSection().size()) + record.getPointerSection().size();
}

std::uint64_t list_words(capnp::AnyList::Reader list) {
  const std::uint64_t count = list.size();
  switch (list.getElementSize()) {
    case capnp::ElementSize::VOID:
      return 0;
    case capnp::ElementSize::BIT:
      // A word holds 64 bits, so 65 booleans need 2 words.
      return (count + 63) / 64;
    case capnp::ElementSize::BYTE:
      return words_for_bytes(count);
    case capnp::ElementSize::TWO_BYTES:
      return words_for_bytes(count * 2);
    case capnp::ElementSize::FOUR_BYTES:
      return words_for_bytes(count * 4);
    case capnp::ElementSize::EIGHT_BYTES:
    case capnp::ElementSize::POINTER:
      return count;
    case capnp::ElementSize::INLINE_COMPOSITE: {
      // The tag word, then the elements, all of one size.
      const auto elements = list.as<capnp::List<capnp::AnyStruct>>();
      // Every element has the size of the first. Three elements of 1 data word and 2 pointers take
      // 1 + 3 × 3 = 10 words, and an empty list is just the tag.
      return 1 + (count == 0 ? 0 : count * struct_words(elements[0]));
    }
  }
  // Reached only for an element size the switch does not name.
  return 0;
}

void walk_value(capnp::DynamicValue::Reader value, const FieldPath& path, MessageVisitor& visitor);

void walk_list(capnp::DynamicList::Reader list, const FieldPath& path, MessageVisitor& visitor) {
  visitor.object(path, list_words(list.as<capnp::AnyList>()));
  const auto element_type = list.getSchema().getElementType();
  // Element types other than these five lead to no further objects, so the list's own words are
  // all that is reported.
  if (!element_type.isStruct() && !element_type.isList() && !element_type.isText() &&
      !element_type.isData() && !element_type.isEnum()) {
    return;  // numbers only: nothing more to visit
  }
  for (unsigned i = 0; i < list.size(); ++i) {
    const FieldPath element = path.element(i);
    const auto value = list[i];
    // A struct element lies inside the list's own words; only what it points to is more.
    if (value.getType() == capnp::DynamicValue::STRUCT) {
      walk_fields(value.as<capnp::DynamicStruct>(), element, visitor);
    } else {
      // Text, data, list and enum elements go through walk_value, which reports each text or data
      // as an object of its own.
      walk_value(value, element, visitor);
    }
  }
}

void walk_value(capnp::DynamicValue::Reader value, const FieldPath& path, MessageVisitor& visitor) {
  switch (value.getType()) {
    case capnp::DynamicValue::TEXT: {
      const auto text = value.as<capnp::Text>();
      visitor.object(path, words_for_bytes(text.size() + 1));  // with its terminating zero
      visitor.text(path, std::string_view(text.begin(), text.size()));
      break;
    }
    case capnp::DynamicValue::DATA:
      visitor.object(path, words_for_bytes(value.as<capnp::Data>().size()));
      break;
    case capnp::DynamicValue::LIST:
      walk_list(value.as<capnp::DynamicList>(), path, visitor);
      break;
    case capnp::DynamicValue::STRUCT: {
      const auto record = value.as<capnp::DynamicStruct>();
      visitor.object(path, struct_words(record.as<capnp::AnyStruct>()));
      // The struct is reported once here, and its fields then report only what they point to.
      walk_fields(record, path, visitor);
      break;
    }
    case capnp::DynamicValue::ENUM:
      visitor.enumerant(path, value.as<capnp::DynamicEnum>());
      break;
    // Numbers, booleans, void and the remaining kinds are not visited.
    default:
      break;
  }
}

}  // namespace

std::string record_field_name(std::string_view schema_name) {
  std::string name;
  for (const char c : schema_name) {
    // Each capital becomes an underscore followed by its lower case, so "debugSymbols" turns into
    // "debug_symbols". A leading capital gives a leading underscore.
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      name += '_';
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      name += c;
    }
  }
  return name;
}

void walk_field(capnp::DynamicStruct::Reader parent, capnp::StructSchema::Field field,
                const FieldPath& path, MessageVisitor& visitor) {
  try {
    // Primitive fields always count as present; a null pointer field is absent.
    if (!parent.has(field)) return;
    walk_value(parent.get(field), path, visitor);
  } catch (const kj::Exception& exception) {
    const auto description = exception.getDescription();
    throw MessageDamage{path.text(), std::string(description.begin(), description.end())};
  }
}

void walk_fields(capnp::DynamicStruct::Reader record, const FieldPath& path,
                 MessageVisitor& visitor) {
  for (const auto field : record.getSchema().getFields()) {
    // Schema names are camel case, and paths use the converted record field names.
    const std::string name = record_field_name(field.getProto().getName().cStr());
    walk_field(record, field, path.field(name), visitor);
  }
}

}  // namespace quvpkg
