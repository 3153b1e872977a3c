// The one encoding of a profile step, shared by the package and the report codecs.
#pragma once

#include <expected>

#include "codec/text_check.hpp"
#include "quv_package/error.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/profile_records.hpp"
#include "validation/record_budget.hpp"

namespace quv_package::detail {

// Fills a freshly initialised `profile_step` struct from `step`, every text through `texts`.
void write_profile_step(profile_capnp::ProfileStep::Builder builder, const ProfileStep& step,
                        TextCheck& texts);

// Fills the default `step` from `reader`, charged to `budget`; the first failure names the field.
// Does not catch the platform's exceptions: the read it belongs to does. Without `keep_lists`,
// the metadata and exchange activities are checked and charged alike but left empty.
[[nodiscard]] std::expected<void, PackageError> convert_profile_step(
    profile_capnp::ProfileStep::Reader reader, ProfileStep& step, RecordBudget& budget,
    bool keep_lists = true);

}  // namespace quv_package::detail
