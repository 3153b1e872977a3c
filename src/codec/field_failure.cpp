/*
 * Turns an exception raised while reading a named field into a package error, adding the damage
 * found at that field's pointer whenever the schema locates the pointer.
 */
#include "codec/record_reading.hpp"
#include "wire/damage_check.hpp"
#include "wire/schema_fields.hpp"

namespace quv_package::detail {

PackageError field_failure(const kj::Exception& exception, capnp::AnyStruct::Reader record,
                           capnp::StructSchema schema, std::string_view name) {
  const auto field = wire::field_pointer(record, schema, name);
  if (!field) return capnp_failure(exception);
  return capnp_failure(
      exception, wire::damage_at(wire::ReadingMessage::current(), field->pointer, field->expected));
}

}  // namespace quv_package::detail
