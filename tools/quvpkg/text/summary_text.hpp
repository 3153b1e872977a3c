// `quvpkg info` for people: the package's figures and records, one section each.
#pragma once

#include <string>
#include <string_view>

#include "package_summary.hpp"

namespace quvpkg {

// The summary of the package read from `path`; names are escaped for the terminal.
[[nodiscard]] std::string summary_text(std::string_view path, const quv_package::PackageView& view,
                                       const PackageSummary& summary);

}  // namespace quvpkg
