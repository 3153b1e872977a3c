/*
 * Loads a profile report and writes it as Chrome trace text. The clock comes from --clock-hz when
 * that option is given, and from the report otherwise.
 */
#include "chrome_trace.hpp"
#include "commands.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_profile_trace(const TraceOptions& options) {
  const auto report = load_record<quv_package::ProfileReport>(options.report);
  if (!report) return std::unexpected(report.error());
  const std::uint64_t clock_hz = options.clock_hz.value_or(report->clock_hz);
  // A zero clock is refused before anything is written, because time is cycles divided by the
  // clock.
  if (clock_hz == 0) {
    return std::unexpected(ToolError{
        options.report,
        "the report's clock frequency is 0 Hz, so cycles cannot be turned into time; give one "
        "with --clock-hz"});
  }
  return status_after(write_output(options.output, chrome_trace_text(*report, clock_hz)));
}

}  // namespace quvpkg
