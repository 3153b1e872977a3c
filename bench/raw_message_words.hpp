// The exact words of the one-segment message the raw floor builds, computed from the raw arrays
// alone: the floor sizes its segment the way the library does, independently of the library's
// own size walk, and the workload check then compares their bytes.
#pragma once

#include <cstdint>

#include "raw_package.hpp"

namespace quv_package::bench {

[[nodiscard]] std::uint64_t raw_package_words(const RawPackage& package);
[[nodiscard]] std::uint64_t raw_profile_words(const RawProfile& profile);

}  // namespace quv_package::bench
