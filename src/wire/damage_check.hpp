// What is wrong at one pointer of a message: the checks the platform's reader makes when a getter
// follows a pointer, made again, in the same order, on the message's own words. A failure of the
// reader is told by this walk's finding, never by the reader's description of it.
#pragma once

#include <cstdint>
#include <optional>

#include <capnp/common.h>

#include "quv_package/error.hpp"
#include "wire/segments.hpp"

namespace quv_package::wire {

// What a getter reads a pointer as.
struct Expectation {
  enum class Kind : std::uint8_t { structure, list, text, data };
  Kind kind = Kind::structure;
  // For a list, the element size the getter asks for (INLINE_COMPOSITE for structs).
  capnp::ElementSize elements = capnp::ElementSize::VOID;
};

// The damage a reader finds following the pointer at `pointer` as `expected`; nothing when the
// walk finds the pointer sound, or cannot tell. Without `segments`, or for a pointer outside them,
// only a near pointer's own kind is checked.
[[nodiscard]] std::optional<MessageDamage> damage_at(const Segments* segments, const Word* pointer,
                                                     Expectation expected);

}  // namespace quv_package::wire
