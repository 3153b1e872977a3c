// Walks a message the way the library's readers do: only the fields its schema names, each once
// per pointer that leads to it, so a walk costs what a read costs and never follows a pointer the
// schema does not know.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <capnp/dynamic.h>

#include "field_path.hpp"

namespace quvpkg {

// What a walk meets; each member does nothing unless overridden. A visitor may throw to stop.
class MessageVisitor {
 public:
  MessageVisitor() = default;
  MessageVisitor(const MessageVisitor&) = delete;
  MessageVisitor& operator=(const MessageVisitor&) = delete;
  virtual ~MessageVisitor() = default;

  // An object a pointer leads to, with the words it occupies: a struct's two sections, a list's
  // elements (and tag), a text's or data's bytes rounded up to whole words.
  virtual void object(const FieldPath& /*path*/, std::uint64_t /*words*/) {}
  virtual void text(const FieldPath& /*path*/, std::string_view /*text*/) {}
  virtual void enumerant(const FieldPath& /*path*/, capnp::DynamicEnum /*value*/) {}
};

// Thrown by a walk where the message is malformed or the traversal bound is exhausted, in place of
// the platform's exception: `path` names the innermost field whose value could not be read, and
// `description` is the platform's own text (for classifying it, never for showing it).
struct MessageDamage {
  std::string path;
  std::string description;
};

// The record field name of a schema member: "debugSymbols" is `debug_symbols`.
[[nodiscard]] std::string record_field_name(std::string_view schema_name);

// Visits `field` of `parent` and everything under it, depth first in schema order; `path` is the
// field's own path. A null pointer is absent: nothing is visited. Throws MessageDamage.
void walk_field(capnp::DynamicStruct::Reader parent, capnp::StructSchema::Field field,
                const FieldPath& path, MessageVisitor& visitor);

// Visits every field of `record` (not the struct itself) and everything under them.
void walk_fields(capnp::DynamicStruct::Reader record, const FieldPath& path,
                 MessageVisitor& visitor);

}  // namespace quvpkg
