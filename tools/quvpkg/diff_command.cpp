/*
 * Compares two package records field by field. Both are loaded as Application records,
 * diff_records collects one line per differing field, and those lines go to standard output.
 * Identical records exit with success and print nothing; any difference exits with exit_different.
 */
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
  // A file that cannot be loaded is given the usage status here, keeping it apart from
  // exit_different.
  if (!application) application.error().status = exit_usage;
  return application;
}

}  // namespace

CommandResult run_diff(const std::string& before, const std::string& after) {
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

}  // namespace quvpkg
