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
    const auto loaded = load_record<quv_package::ProfileReport>(report);
    if (!loaded) return std::unexpected(loaded.error());
    return status_after(write_output("-", profile_table(*loaded)));
  }
};

const CommandRegistration<ProfileShowCommand> registration;

}  // namespace
}  // namespace quvpkg
