// The sizes of the schemas' structs on the wire, as the generated code's schemas declare them.
#pragma once

#include <cstdint>

#include <capnp/schema.h>

namespace quv_package::wire {

// The words of a struct of `schema`: its data and pointer sections.
[[nodiscard]] std::uint64_t section_words(capnp::StructSchema schema) noexcept;

// The words of a struct of the generated type `Struct`. Read from the compiled-in schema once per
// type, so that walks over many small structs pay only for a guarded load.
template <class Struct>
[[nodiscard]] std::uint64_t struct_words() noexcept {
  static const std::uint64_t words = section_words(capnp::Schema::from<Struct>());
  return words;
}

}  // namespace quv_package::wire
