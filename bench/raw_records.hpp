// The library's records for a raw workload: the inputs of the operations under test, and the
// check that a floor baseline built or read the same package as the library.
#pragma once

#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"
#include "raw_package.hpp"

namespace quv_package::bench {

[[nodiscard]] Application to_application(const RawPackage& package);
[[nodiscard]] ProfileReport to_report(const RawProfile& profile);

}  // namespace quv_package::bench
