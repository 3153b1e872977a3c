/*
 * Derives from a struct schema how its pointer fields sit on the wire. `element_size_of` and
 * `expectation_of` turn a field's type into what its getter reads. `record_field_name` turns
 * camelCase schema names into the record's snake_case names. `field_pointer` uses both to find a
 * named record field's pointer word inside a struct reader.
 */
#include "wire/schema_fields.hpp"

#include <cctype>

namespace quv_package::wire {
namespace {

using capnp::ElementSize;
using Which = capnp::schema::Type::Which;

// Every pointer-typed element (text, data, list, interface, any pointer) occupies one pointer
// slot, hence the fallthrough to POINTER.
ElementSize element_size_of(capnp::Type element) {
  switch (element.which()) {
    case Which::VOID:
      return ElementSize::VOID;
    case Which::BOOL:
      return ElementSize::BIT;
    case Which::INT8:
    case Which::UINT8:
      return ElementSize::BYTE;
    case Which::INT16:
    case Which::UINT16:
    case Which::ENUM:
      return ElementSize::TWO_BYTES;
    case Which::INT32:
    case Which::UINT32:
    case Which::FLOAT32:
      return ElementSize::FOUR_BYTES;
    case Which::INT64:
    case Which::UINT64:
    case Which::FLOAT64:
      return ElementSize::EIGHT_BYTES;
    case Which::STRUCT:
      return ElementSize::INLINE_COMPOSITE;
    case Which::TEXT:
    case Which::DATA:
    case Which::LIST:
    case Which::INTERFACE:
    case Which::ANY_POINTER:
      break;
  }
  return ElementSize::POINTER;
}

}  // namespace

std::string record_field_name(std::string_view schema_name) {
  std::string name;
  for (const char c : schema_name) {
    // Each upper-case letter becomes an underscore plus its lower case. "debugSymbols" gives
    // "debug_symbols", and a leading capital gives a leading underscore, so "Id" gives "_id".
    if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      name += '_';
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      name += c;
    }
  }
  return name;
}

std::optional<Expectation> expectation_of(capnp::Type type) {
  using Kind = Expectation::Kind;
  // Primitives, enums, interfaces and any-pointers give nothing, so such fields are not treated as
  // checkable pointers.
  if (type.isStruct()) return Expectation{Kind::structure};
  if (type.isText()) return Expectation{Kind::text};
  if (type.isData()) return Expectation{Kind::data};
  if (type.isList()) {
    return Expectation{Kind::list, element_size_of(type.asList().getElementType())};
  }
  return std::nullopt;
}

unsigned pointer_field_slot(capnp::StructSchema schema, const char* schema_name) {
  return schema.getFieldByName(schema_name).getProto().getSlot().getOffset();
}

std::size_t u32_field_offset(capnp::StructSchema schema, const char* schema_name) {
  // A data slot's offset counts fields of its own size, as a pointer slot's counts pointers.
  return std::size_t{pointer_field_slot(schema, schema_name)} * sizeof(std::uint32_t);
}

std::optional<FieldPointer> field_pointer(capnp::AnyStruct::Reader record,
                                          capnp::StructSchema schema, std::string_view name) {
  for (const auto field : schema.getFields()) {
    const auto proto = field.getProto();
    // Group fields are not slots and are skipped; the first slot field whose converted name
    // matches is used.
    if (!proto.isSlot() || record_field_name(proto.getName().cStr()) != name) continue;
    const auto expected = expectation_of(field.getType());
    const std::uint32_t slot = proto.getSlot().getOffset();
    // The struct on the wire may carry fewer pointers than the schema lists; such a slot gives
    // nothing rather than a word past the section.
    if (!expected || slot >= record.getPointerSection().size()) return std::nullopt;
    // The pointer section follows the data section, which takes whole words.
    const auto data = record.getDataSection();
    // The pointer section's first word is the one just past the data section's last byte.
    const auto* pointers = reinterpret_cast<const Word*>(data.begin() + data.size());
    return FieldPointer{pointers + slot, *expected};
  }
  return std::nullopt;
}

}  // namespace quv_package::wire
