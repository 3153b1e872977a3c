#include "atomic_file.hpp"
#include "commands.hpp"
#include "package_file.hpp"

namespace quvpkg {
namespace {

struct ValidateCommand {
  static constexpr std::string_view command_path = "validate";
  static constexpr std::string_view command_summary = "read and validate a package; prints ok";

  std::string package;

  void add_options(CommandOptions& options) { options.input("PACKAGE", package); }

  [[nodiscard]] CommandResult run() const {
    // Opening validates: a package that opens is one the writer would accept too.
    const auto file = load_view(package);
    if (!file) return std::unexpected(file.error());
    return status_after(write_output("-", std::string_view("ok\n")));
  }
};

const CommandRegistration<ValidateCommand> registration;

}  // namespace
}  // namespace quvpkg
