// The sizes of the schemas' structs on the wire, as the generated code's schema gives them.
#pragma once

#include <cstdint>

#include <capnp/schema.h>

namespace quv_package::wire {

// The words of a struct of the generated type `Struct`: its data and pointer sections. Read from
// the schema once per type.
template <class Struct>
[[nodiscard]] std::uint64_t struct_words() {
  static const std::uint64_t words = [] {
    const auto layout = capnp::Schema::from<Struct>().getProto().getStruct();
    return std::uint64_t{layout.getDataWordCount()} + layout.getPointerCount();
  }();
  return words;
}

}  // namespace quv_package::wire
