/*
 * Registers "example", which saves example_package() as a record to the required output. When
 * --buffer names a file, it also writes example_output_buffer() there.
 */
#include "atomic_file.hpp"
#include "commands.hpp"
#include "example_package.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct ExampleCommand {
  static constexpr std::string_view command_path = "example";
  static constexpr std::string_view command_summary =
      "write a small example package to try the commands on";

  std::string output;
  std::string buffer;

  void add_options(CommandOptions& options) {
    options.output("-o,--output", output);
    options.output("--buffer", buffer, "also write a matching runtime output buffer here", false);
  }

  [[nodiscard]] CommandResult run() const {
    if (auto written = save_record(output, example_package()); !written) {
      return std::unexpected(written.error());
    }
    // An empty path means --buffer was not given, so only the package is written.
    if (buffer.empty()) return exit_success;
    return status_after(
        write_output(buffer, std::span<const std::uint8_t>(example_output_buffer())));
  }
};

const CommandRegistration<ExampleCommand> registration;

}  // namespace
}  // namespace quvpkg
