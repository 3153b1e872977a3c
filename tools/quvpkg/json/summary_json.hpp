// `quvpkg info --json`: the same figures and records as one document.
#pragma once

#include <string_view>

#include "json_mapping.hpp"
#include "package_summary.hpp"

namespace quvpkg {

inline constexpr std::string_view info_json_format = "quv_package.info/2";

[[nodiscard]] Json summary_json(const quv_package::PackageView& view,
                                const PackageSummary& summary);

}  // namespace quvpkg
