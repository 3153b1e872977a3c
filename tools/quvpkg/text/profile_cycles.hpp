// How long a profiled step took, in cycles of its tile's 32-bit counter: the library's rule.
#pragma once

#include "quv_package/profile_summary.hpp"

namespace quvpkg {

using quv_package::sample_cycles;

}  // namespace quvpkg
