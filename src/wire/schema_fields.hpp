// The pointer fields of the schemas' structs as the wire holds them: which pointer slot a record
// field reads and what its getter reads it as, taken from the generated code's schema.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <capnp/any.h>
#include <capnp/schema.h>

#include "wire/damage_check.hpp"
#include "wire/segments.hpp"

namespace quv_package::wire {

// The record's name of schema field `schema_name`: "debugSymbols" is `debug_symbols`.
[[nodiscard]] std::string record_field_name(std::string_view schema_name);

// What a getter of a field of `type` reads its pointer as; nothing for a field without one.
[[nodiscard]] std::optional<Expectation> expectation_of(capnp::Type type);

// The data byte at which 32-bit field `schema_name` of `schema` starts.
[[nodiscard]] std::size_t u32_field_offset(capnp::StructSchema schema, const char* schema_name);

// The pointer slot of pointer field `schema_name` of `schema`.
[[nodiscard]] unsigned pointer_field_slot(capnp::StructSchema schema, const char* schema_name);

struct FieldPointer {
  const Word* pointer = nullptr;
  Expectation expected;
};

// The pointer of record field `name` in `record`, a struct of `schema`; nothing when the schema
// has no such pointer field or the struct's pointer section ends before it.
[[nodiscard]] std::optional<FieldPointer> field_pointer(capnp::AnyStruct::Reader record,
                                                        capnp::StructSchema schema,
                                                        std::string_view name);

}  // namespace quv_package::wire
