// A small but complete package and a runtime output buffer that matches it, so that every command
// of the tool can be tried without a compiler at hand.
#pragma once

#include <cstdint>
#include <vector>

#include "quv_package/records.hpp"

namespace quvpkg {

// Three tiles; an input, two outputs (one of them "profile.cycles") and a weight; two host pages
// and a host call with two input batches; two entry points and register writes; profile plans
// for tiles 0 and 1; debug symbols and regions. Valid.
[[nodiscard]] quv_package::Application example_package();

// The outputs of one run of `example_package()`: the "logits" image, then the cycle counters of
// both profiled tiles, tile 1's counter wrapping past 2^32 during its first step.
[[nodiscard]] std::vector<std::uint8_t> example_output_buffer();

}  // namespace quvpkg
