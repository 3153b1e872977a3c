// The readable form of a profile report: per tile, its steps by kind and its costliest kernels.
#pragma once

#include <string>

#include "quv_package/profile_records.hpp"

namespace quvpkg {

// How many kernels each tile lists, costliest first.
inline constexpr std::size_t top_kernel_count = 5;

// For each tile: the number of steps, total cycles and time, cycles and share of the tile's time
// per step kind, and the top kernels by cycles. Step cycles count a wrapped counter once.
[[nodiscard]] std::string profile_table(const quv_package::ProfileReport& report);

}  // namespace quvpkg
