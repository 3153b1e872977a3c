/*
 * Prints a package summary with a size breakdown, as text or, with --json, as JSON. Only the
 * framed message is read. The same bytes are parsed as an Application record and measured, and
 * summarize combines the record, the byte count and the sizes.
 */
#include "atomic_file.hpp"
#include "commands.hpp"
#include "input_file.hpp"
#include "json_text.hpp"
#include "package_summary.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct InfoCommand {
  static constexpr std::string_view command_path = "info";
  static constexpr std::string_view command_summary = "summary of a package, with a size breakdown";

  std::string package;
  bool json = false;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.flag("--json", json, "write the summary as JSON");
  }

  [[nodiscard]] CommandResult run() const {
    // On a stream, reading stops once the framing's length has arrived; a regular file read from
    // its start is mapped whole.
    const auto bytes = read_input(package, InputExtent::framed_message);
    if (!bytes) return std::unexpected(bytes.error());
    const auto application = read_record<quv_package::Application>(package, *bytes);
    if (!application) return std::unexpected(application.error());
    auto sizes = measure_package(*bytes);
    // A measuring failure is reported against the package's path.
    if (!sizes) return std::unexpected(file_error(package, sizes.error()));

    const auto summary = summarize(*application, bytes->size(), std::move(*sizes));
    return status_after(
        write_output("-", json ? render_json_text(summary_json(*application, summary))
                               : summary_text(package, *application, summary)));
  }
};

const CommandRegistration<InfoCommand> registration;

}  // namespace
}  // namespace quvpkg
