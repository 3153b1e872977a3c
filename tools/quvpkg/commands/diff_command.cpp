#include <fmt/format.h>
#include <fmt/ranges.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "package_file.hpp"
#include "package_parts.hpp"
#include "record_diff.hpp"
#include "trailer_text.hpp"

namespace quvpkg {
namespace {

std::expected<PackageFile, ToolError> open_for_diff(const std::string& path) {
  auto file = load_view(path);
  if (!file) file.error().status = exit_usage;
  return file;
}

// Exit status 0 when the packages are equal, 1 when they differ; inputs that cannot be compared
// give status 2, as for other diff tools. Both packages are opened in place: segment data is
// compared where it lies in the files, never copied.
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
    const auto first = open_for_diff(before);
    if (!first) return std::unexpected(first.error());
    const auto second = open_for_diff(after);
    if (!second) return std::unexpected(second.error());

    std::vector<std::string> differences;
    diff_packages(parts_of(first->view), parts_of(second->view), differences);
    // Trailers lie past the message, which a stream is read no further than.
    if (first->bytes.file().mapped() && second->bytes.file().mapped()) {
      const auto first_trailer = trailer_phrase(first->view.trailer(first->bytes.bytes()));
      const auto second_trailer = trailer_phrase(second->view.trailer(second->bytes.bytes()));
      if (first_trailer != second_trailer) {
        differences.push_back(fmt::format("trailer: {} -> {}", first_trailer, second_trailer));
      }
    }
    if (differences.empty()) return exit_success;
    return status_after(write_output("-", fmt::format("{}\n", fmt::join(differences, "\n"))),
                        exit_different);
  }
};

const CommandRegistration<DiffCommand> registration;

}  // namespace
}  // namespace quvpkg
