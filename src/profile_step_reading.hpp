// Reading one profile step without catching the platform's exceptions, charged to the budget of
// the read it belongs to; `ProfileStep::read` is its guarded public form.
#pragma once

#include <expected>

#include "quv_package/error.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/profile_records.hpp"
#include "record_budget.hpp"

namespace quv_package::detail {

[[nodiscard]] std::expected<ProfileStep, PackageError> convert_profile_step(
    profile_capnp::ProfileStep::Reader reader, RecordBudget& budget);

}  // namespace quv_package::detail
