#include <fmt/format.h>
#include <fmt/ranges.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "quv_package/records.hpp"
#include "record_diff.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

std::expected<quv_package::Application, ToolError> load_for_diff(const std::string& path) {
  auto application = load_record<quv_package::Application>(path);
  if (!application) application.error().status = exit_usage;
  return application;
}

// Exit status 0 when the packages are equal, 1 when they differ; inputs that cannot be compared
// give status 2, as for other diff tools.
struct DiffCommand {
  static constexpr std::string_view command_path = "diff";
  static constexpr std::string_view command_summary =
      "field-level differences between two packages";

  std::string before;
  std::string after;

  void add_options(CommandOptions& options) {
    options.input("A", before);
    options.input("B", after);
  }

  [[nodiscard]] CommandResult run() const {
    const auto first = load_for_diff(before);
    if (!first) return std::unexpected(first.error());
    const auto second = load_for_diff(after);
    if (!second) return std::unexpected(second.error());

    std::vector<std::string> differences;
    diff_records(*first, *second, FieldPath(), differences);
    if (differences.empty()) return exit_success;
    return status_after(write_output("-", fmt::format("{}\n", fmt::join(differences, "\n"))),
                        exit_different);
  }
};

const CommandRegistration<DiffCommand> registration;

}  // namespace
}  // namespace quvpkg
