#include "wire/struct_sizes.hpp"

namespace quv_package::wire {

// The schema is part of the binary and well formed, so reading it cannot fail.
std::uint64_t section_words(capnp::StructSchema schema) noexcept {
  const auto node = schema.getProto().getStruct();
  return std::uint64_t{node.getDataWordCount()} + node.getPointerCount();
}

}  // namespace quv_package::wire
