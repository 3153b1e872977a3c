// Reading one profile step without catching the platform's exceptions, charged to the budget of
// the read it belongs to; `ProfileStep::read` is its guarded public form.
#pragma once

#include <expected>

#include "quv_package/error.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/profile_records.hpp"
#include "validation/record_budget.hpp"

namespace quv_package::detail {

// Fills the default `step` from `reader`; the first failure names the field.
[[nodiscard]] std::expected<void, PackageError> convert_profile_step(
    profile_capnp::ProfileStep::Reader reader, ProfileStep& step, RecordBudget& budget);

}  // namespace quv_package::detail
