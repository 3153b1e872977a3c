// The one encoding of a profile step, shared by the package and the report writers, with every
// text set through the writer's own check.
#pragma once

#include "codec/text_check.hpp"
#include "quv_package/profile.capnp.h"
#include "quv_package/profile_records.hpp"

namespace quv_package::detail {

// Fills a freshly initialised `profile_step` struct from `step`.
void write_profile_step(profile_capnp::ProfileStep::Builder builder, const ProfileStep& step,
                        TextCheck& texts);

}  // namespace quv_package::detail
