#include "atomic_file.hpp"
#include "commands.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct ValidateCommand {
  static constexpr std::string_view command_path = "validate";
  static constexpr std::string_view command_summary = "read and validate a package; prints ok";

  std::string package;

  void add_options(CommandOptions& options) { options.input("PACKAGE", package); }

  [[nodiscard]] CommandResult run() const {
    // Reading validates: a package that reads is one the writer would accept too.
    const auto application = load_record<quv_package::Application>(package);
    if (!application) return std::unexpected(application.error());
    return status_after(write_output("-", std::string_view("ok\n")));
  }
};

const CommandRegistration<ValidateCommand> registration;

}  // namespace
}  // namespace quvpkg
