// A profile report that sets every field, with values at the edges the format allows: the
// fuzzers' seeds start from it, and tests that need a full report share it.
#pragma once

#include "quv_package/profile_records.hpp"

namespace quv_package::testing_support {

// Two tiles, one without samples; samples of every step kind with activities of every kind,
// counters that wrap and empty texts. A fresh value on every call.
[[nodiscard]] ProfileReport full_report();

}  // namespace quv_package::testing_support
