/*
 * Implements the "output" command. It opens the package in place, looks up the named output
 * binding, reads the runtime output buffer, and writes that output's bytes cut from the buffer to
 * the chosen destination. Each failure is returned as a ToolError that names the file held at
 * fault, either the package or the buffer.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "package_file.hpp"
#include "runtime_buffer.hpp"

namespace quvpkg {
namespace {

// The library's refusal, with the names the user could have meant.
ToolError unknown_output(const std::string& package, const quv_package::Application& application,
                         const quv_package::PackageError& error) {
  std::vector<std::string_view> names;
  // The names are views into the package's records, which outlive the message built here.
  for (const auto& output : application.outputs) names.emplace_back(output.name);
  auto refusal = file_error(package, error);
  // For example, " (outputs: logits, probs)" is appended to the library's text.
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
    const auto file = load_view(package);
    if (!file) return std::unexpected(file.error());
    const auto& metadata = file->view.metadata();
    const auto found = metadata.output_binding(name);
    if (!found) return std::unexpected(unknown_output(package, metadata, found.error()));
    // An output placed beyond 2^64 bytes is the package's fault; otherwise a refusal below means
    // the buffer is too short.
    const auto length = found->binding.byte_len();
    // placeable holds when the length exists and binding_base plus the length fits in 64 bits. A
    // base of 2^64 − 8 with a length of 16 fails it.
    const bool placeable = length && *length <= UINT64_MAX - found->binding_base;
    // The buffer is read only after the binding is found, so an unknown name is reported without
    // reading it.
    const auto bytes = read_runtime_buffer(buffer, package, file->view);
    if (!bytes) return std::unexpected(bytes.error());
    const auto image = file->view.output_bytes(name, *bytes);
    // When the output is placeable, a refusal names the buffer file; otherwise it names the
    // package.
    if (!image) return std::unexpected(file_error(placeable ? buffer : package, image.error()));
    return status_after(write_output(output, *image));
  }
};

const CommandRegistration<OutputCommand> registration;

}  // namespace
}  // namespace quvpkg
