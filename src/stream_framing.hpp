// Sizes of the standard stream framing, shared by its reader and its writer: a 32-bit segment
// count minus one, one 32-bit word count per segment, padding to a whole word.
#pragma once

#include <cstddef>
#include <cstdint>

#include <capnp/common.h>

namespace quv_package::detail {

inline constexpr std::size_t word_bytes = sizeof(capnp::word);

// 512 or more segments are refused by every stream reader of the platform.
inline constexpr std::uint32_t max_segments = 511;

// Segment count word, one size word per segment, padded to a whole word.
constexpr std::size_t table_bytes_for(std::size_t segment_count) {
  return (segment_count / 2 + 1) * word_bytes;
}

}  // namespace quv_package::detail
