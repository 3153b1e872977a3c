#include "commands.hpp"
#include "package_file.hpp"
#include "quv_package/format.hpp"
#include "record_file.hpp"
#include "runtime_buffer.hpp"

namespace quvpkg {
namespace {

struct ProfileCommand {
  static constexpr std::string_view command_path = "profile";
  static constexpr std::string_view command_summary =
      "a profile report from a run's cycle counters; show or trace a report";

  std::string package;
  std::string buffer;
  std::optional<std::uint64_t> clock_hz;
  std::string output;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package, {}, false);
    options.input("--buffer", buffer, "runtime output buffer of a profiled run", false);
    options.number("--clock-hz", clock_hz, "device clock frequency in hertz",
                   {.zero_refusal = "the clock frequency must not be 0 Hz"});
    options.output("-o,--output", output, "profile report to write, - for standard output", false);
  }

  [[nodiscard]] CommandResult run() const {
    if (package.empty() || buffer.empty() || output.empty() || !clock_hz) {
      return usage_refusal(
          "profile: PACKAGE, --buffer, --clock-hz and -o are required (or use 'profile show', "
          "'profile trace' or 'profile diff')");
    }
    const auto file = load_view(package);
    if (!file) return std::unexpected(file.error());
    const auto& view = file->view;
    // Only the counters' output is read. Without one nothing is, and the query below says so; a
    // valid package's outputs can all be measured.
    const auto found = view.output_binding(quv_package::profile_cycles_output);
    const std::uint64_t offset = found ? found->binding_base : 0;
    const std::uint64_t length = found ? view.outputs()[found->index].byte_len().value_or(0) : 0;
    const auto bytes = read_runtime_buffer(buffer, package, view, offset, length);
    if (!bytes) return std::unexpected(bytes.error());
    // Every refusal describes the package's counter layout, even "profile binding exceeds runtime
    // output", so it names the package.
    const auto report = view.profile_report(bytes->part(), *clock_hz);
    if (!report) return std::unexpected(file_error(package, report.error()));
    return status_after(save_record(output, *report));
  }
};

const CommandRegistration<ProfileCommand> registration;

}  // namespace
}  // namespace quvpkg
