/*
 * Loads a saved profile report and writes it, formatted as a table by profile_table, to the output
 * "-".
 */
#include "atomic_file.hpp"
#include "commands.hpp"
#include "profile_table.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_profile_show(const std::string& report) {
  const auto loaded = load_record<quv_package::ProfileReport>(report);
  if (!loaded) return std::unexpected(loaded.error());
  return status_after(write_output("-", profile_table(*loaded)));
}

}  // namespace quvpkg
