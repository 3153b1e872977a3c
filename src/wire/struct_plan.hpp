// The pointer fields of a schema's structs as a walk over a message follows them: each field's
// pointer slot, what its getter reads it as and, for a struct or a list of structs, that struct's
// plan. Read from the generated code's schema once per process, so that a walk over many structs
// asks the schema nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <capnp/schema.h>

#include "wire/damage_check.hpp"

namespace quv_package::wire {

struct StructPlan;

struct PointerFieldPlan {
  std::string schema_name;  // "debugSymbols"
  std::string name;         // the record's name, `debug_symbols`, for paths
  unsigned slot = 0;
  Expectation expected;
  capnp::ListSchema list{};               // a list's type, as its getter reads it
  const StructPlan* structure = nullptr;  // a struct's plan, or a list's element struct's
};

struct StructPlan {
  std::vector<PointerFieldPlan> pointers;  // in the schema's field order

  // The pointer field `schema_name`, which the schema must have.
  [[nodiscard]] const PointerFieldPlan& field(std::string_view schema_name) const;
};

// The plan of the structs of `schema`, and of every struct under them. Thread safe; the plan
// lives as long as the process.
[[nodiscard]] const StructPlan& struct_plan(capnp::StructSchema schema);

}  // namespace quv_package::wire
