// The self-check's sample package: the minimal package most scenarios and many tests start from.
#pragma once

#include "quv_package/records.hpp"

namespace quv_package::testing_support {

// One tile (0) with one segment at 0x4c000 of 8 bytes, the first 4 of them 1, 2, 3, 4; everything
// else at its default. A fresh value on every call.
[[nodiscard]] Application sample();

}  // namespace quv_package::testing_support
