#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "input_file.hpp"
#include "output_image.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"
#include "runtime_buffer.hpp"

namespace quvpkg {
namespace {

// The library's refusal, with the names the user could have meant.
ToolError unknown_output(const std::string& package, const quv_package::Application& application,
                         const quv_package::PackageError& error) {
  std::vector<std::string_view> names;
  for (const auto& output : application.outputs) names.emplace_back(output.name);
  auto refusal = file_error(package, error);
  refusal.message += names.empty() ? std::string(" (the package has no outputs)")
                                   : fmt::format(" (outputs: {})", fmt::join(names, ", "));
  return refusal;
}

struct OutputCommand {
  static constexpr std::string_view command_path = "output";
  static constexpr std::string_view command_summary =
      "one output's bytes cut out of a runtime output buffer";

  std::string package;
  std::string name;
  std::string buffer;
  std::string output;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.text("--name", name, "output binding name");
    options.input("--buffer", buffer, "runtime output buffer, - for standard input");
    options.output("-o,--output", output);
  }

  [[nodiscard]] CommandResult run() const {
    const auto application = load_record<quv_package::Application>(package);
    if (!application) return std::unexpected(application.error());
    const auto found = application->output_binding(name);
    if (!found) return std::unexpected(unknown_output(package, *application, found.error()));
    const auto bytes = read_runtime_buffer(buffer, package, *application);
    if (!bytes) return std::unexpected(bytes.error());
    const auto image = cut_output_image(found->binding, found->binding_base, *bytes);
    if (!image) return std::unexpected(ToolError{buffer, image.error()});
    return status_after(write_output(output, std::span<const std::uint8_t>(*image)));
  }
};

const CommandRegistration<OutputCommand> registration;

}  // namespace
}  // namespace quvpkg
