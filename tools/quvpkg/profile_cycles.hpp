// How long a profiled step took, in cycles of its tile's 32-bit counter.
#pragma once

#include <cstdint>

#include "quv_package/profile_records.hpp"

namespace quvpkg {

// The counter wraps at 2^32: an end below the start is read as one wrap-around
// (end + 2^32 - start), never as a negative duration.
[[nodiscard]] constexpr std::uint32_t sample_cycles(const quv_package::CycleSample& sample) {
  return sample.end_cycle - sample.start_cycle;  // unsigned arithmetic is modulo 2^32
}

}  // namespace quvpkg
