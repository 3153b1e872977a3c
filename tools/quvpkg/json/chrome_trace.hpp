// A profile report as trace-event JSON, the format trace viewers open (an object with a
// "traceEvents" array).
//
// One process for the report, one thread (track) per tile named "tile N", one complete event
// ("ph": "X") per step named by its operation and kernel, with the step's fields as "args".
// Each tile's track starts at time 0; a step starts where the previous step of its tile started
// plus the cycles between the two starts (`sample_start_offsets`), so a counter that wraps once
// between readings still gives increasing times. Cycles become microseconds through the clock
// frequency.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"

namespace quvpkg {

// How a trace's text is laid out: one event per line without indentation or spaces, or as
// render_json_text lays out a document (two-space indentation).
enum class TraceLayout : std::uint8_t { compact, indented };

// Writes the trace as text, event by event straight into pieces handed to `sink`: neither the
// trace's document nor its whole text is ever in memory. `clock_hz` must not be 0.
void write_chrome_trace(const quv_package::ProfileReport& report, std::uint64_t clock_hz,
                        const std::function<void(std::string_view)>& sink,
                        TraceLayout layout = TraceLayout::compact);

// The same of a report read from its first tile, one tile's records at a time. On the reader's
// failure the text handed on so far ends part way; the failure is returned.
[[nodiscard]] std::expected<void, quv_package::PackageError> write_chrome_trace(
    quv_package::ProfileReportReader& report, std::uint64_t clock_hz,
    const std::function<void(std::string_view)>& sink, TraceLayout layout = TraceLayout::compact);

}  // namespace quvpkg
