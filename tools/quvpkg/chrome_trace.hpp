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
#include <functional>
#include <string>

#include "json_mapping.hpp"
#include "quv_package/profile_records.hpp"

namespace quvpkg {

// `clock_hz` must not be 0.
[[nodiscard]] Json chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz);

// The same document as text, as render_json_text(chrome_trace(...)) gives it, written event by
// event and handed to `sink` in pieces, so that neither the trace's document nor its whole text is
// ever in memory.
void write_chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz,
                        const std::function<void(std::string_view)>& sink);
// The same text whole.
[[nodiscard]] std::string chrome_trace_text(const quv_package::ProfileReport& report,
                                            std::uint64_t clock_hz);

}  // namespace quvpkg
