// The readable form of a profile report: per tile, its steps by kind and its costliest kernels and
// operations.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"

namespace quvpkg {

// How many kernels and operations each tile lists, costliest first.
inline constexpr std::size_t top_group_count = 5;

// For each tile: the number of steps, total cycles and time, cycles and share of the tile's time
// per step kind, and the top kernels and operations by cycles. Step cycles count a wrapped
// counter once. Names are printed with control characters escaped, so a hostile report cannot
// drive the terminal.
[[nodiscard]] std::string profile_table(const quv_package::ProfileReport& report);
// The same of a report read a tile at a time; fails with the reader's failure.
[[nodiscard]] std::expected<std::string, quv_package::PackageError> profile_table(
    quv_package::ProfileReportReader& report);

}  // namespace quvpkg
