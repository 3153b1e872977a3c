// A profile report as trace-event JSON, the format trace viewers open (an object with a
// "traceEvents" array).
//
// One process for the report, one thread (track) per tile named "tile N", one complete event
// ("ph": "X") per step named by its operation and kernel, with the step's fields as "args".
// Each tile's track starts at time 0; a step starts where the previous step of its tile started
// plus the cycles between the two starts, so a counter that wraps once between readings still
// gives increasing times. Cycles become microseconds through the clock frequency.
#pragma once

#include <cstdint>
#include <string>

#include "json_mapping.hpp"
#include "quv_package/profile_records.hpp"

namespace quvpkg {

// `clock_hz` must not be 0.
[[nodiscard]] Json chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz);

// The same document as text, as render_json_text(chrome_trace(...)) gives it, written event by
// event so that no document of the whole trace is built.
[[nodiscard]] std::string chrome_trace_text(const quv_package::ProfileReport& report,
                                            std::uint64_t clock_hz);

}  // namespace quvpkg
