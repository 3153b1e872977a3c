/*
 * Turns a profile report into trace-event JSON written to -o. The clock frequency that converts
 * cycles into time comes from --clock-hz when given and otherwise from the report's header. A zero
 * from either source is refused before any output is opened. The trace is produced inside a
 * write_output callback, and an error there is kept aside so it can be reported against the
 * report.
 */
#include <optional>
#include <utility>

#include "chrome_trace.hpp"
#include "commands.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct ProfileTraceCommand {
  static constexpr std::string_view command_path = "profile trace";
  static constexpr std::string_view command_summary = "a profile report as trace-event JSON";

  std::string report;
  std::string output;
  std::optional<std::uint64_t> clock_hz;  // instead of the report's own
  // indent picks the indented layout; otherwise the compact layout is used, with one event per
  // line.
  bool indent = false;

  void add_options(CommandOptions& options) {
    options.input("REPORT", report);
    options.output("-o,--output", output);
    options.number("--clock-hz", clock_hz, "clock frequency in hertz instead of the report's",
                   {.zero_refusal = "the clock frequency must not be 0 Hz"});
    options.flag("--indent", indent, "indent the JSON instead of one event per line");
  }

  [[nodiscard]] CommandResult run() const {
    auto opened = open_report(report, ReportReading::every_byte);
    if (!opened) return std::unexpected(opened.error());
    const std::uint64_t hz = clock_hz.value_or(opened->reader.clock_hz());
    if (hz == 0) {
      return std::unexpected(ToolError{
          report,
          "the report's clock frequency is 0 Hz, so cycles cannot be turned into time; give one "
          "with --clock-hz"});
    }
    // A tile that fails part way abandons the output: a file keeps what it held.
    std::optional<ToolError> failure;
    auto written = write_output(output, [&](const TextSink& sink) {
      auto traced = write_chrome_trace(opened->reader, hz, sink,
                                       indent ? TraceLayout::indented : TraceLayout::compact);
      // The callback can only return a bool to write_output, so the reason is stored in failure
      // and false tells write_output to abandon the output.
      if (!traced) failure = file_error(report, traced.error());
      return traced.has_value();
    });
    // This is checked before written, so the report's error is what the user sees, not whatever
    // write_output says about the abandoned write.
    if (failure) return std::unexpected(std::move(*failure));
    return status_after(std::move(written));
  }
};

const CommandRegistration<ProfileTraceCommand> registration;

}  // namespace
}  // namespace quvpkg
