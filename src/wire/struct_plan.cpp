/*
 * Builds, once per struct schema id, a plan of that struct's pointer fields. Each plan records the
 * field's slot, what its getter expects, its record name, and the plan of any struct or
 * struct-list element beneath it. Plans live for the whole process in a static map guarded by a
 * mutex, so references handed out stay valid.
 */
#include "wire/struct_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "wire/schema_fields.hpp"

namespace quv_package::wire {
namespace {

using Plans = std::unordered_map<std::uint64_t, std::unique_ptr<StructPlan>>;

// Entered before its fields are read, so that a struct under itself finds its own plan.
const StructPlan& plan_of(capnp::StructSchema schema, Plans& plans) {
  // The `unique_ptr` keeps each plan at a fixed address while later insertions rehash the map, so
  // pointers held in other plans stay valid.
  auto& entry = plans[schema.getProto().getId()];
  if (entry != nullptr) return *entry;
  entry = std::make_unique<StructPlan>();
  StructPlan& plan = *entry;
  for (const auto field : schema.getFields()) {
    const auto proto = field.getProto();
    const auto type = field.getType();
    const auto expected = expectation_of(type);
    if (!proto.isSlot() || !expected) continue;
    PointerFieldPlan made{.schema_name = proto.getName().cStr(),
                          .name = record_field_name(proto.getName().cStr()),
                          .slot = proto.getSlot().getOffset(),
                          .expected = *expected};
    // A struct that contains itself gets back its own entry, already present though still being
    // filled.
    if (type.isStruct()) made.structure = &plan_of(type.asStruct(), plans);
    if (type.isList()) {
      made.list = type.asList();
      const auto element = made.list.getElementType();
      if (element.isStruct()) made.structure = &plan_of(element.asStruct(), plans);
    }
    plan.pointers.push_back(std::move(made));
  }
  return plan;
}

}  // namespace

const PointerFieldPlan& StructPlan::field(std::string_view schema_name) const {
  // Matched by schema name, not record name.
  return *std::ranges::find(pointers, schema_name, &PointerFieldPlan::schema_name);
}

const StructPlan& struct_plan(capnp::StructSchema schema) {
  static std::mutex mutex;
  static Plans plans;
  // The lock is held across the whole recursive build, so no thread sees a half-filled plan.
  const std::scoped_lock lock(mutex);
  return plan_of(schema, plans);
}

}  // namespace quv_package::wire
