/*
 * Prints a report's per-tile table on standard output. The report is opened with every byte read,
 * profile_table renders it, and a failure while rendering is reported against the report's path
 * rather than the output.
 */
#include "atomic_file.hpp"
#include "commands.hpp"
#include "profile_table.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct ProfileShowCommand {
  static constexpr std::string_view command_path = "profile show";
  static constexpr std::string_view command_summary = "per-tile table of a profile report";

  std::string report;

  void add_options(CommandOptions& options) { options.input("REPORT", report); }

  [[nodiscard]] CommandResult run() const {
    auto opened = open_report(report, ReportReading::every_byte);
    if (!opened) return std::unexpected(opened.error());
    const auto table = profile_table(opened->reader);
    if (!table) return std::unexpected(file_error(report, table.error()));
    return status_after(write_output("-", *table));
  }
};

const CommandRegistration<ProfileShowCommand> registration;

}  // namespace
}  // namespace quvpkg
