/*
 * Registers "output", which finds a named output binding and reads only the part of a runtime
 * buffer that the binding covers. The binding's base and byte length decide how much
 * read_runtime_buffer reads; output_bytes then cuts the image out of that part. Each error names
 * the file at fault: the package or the buffer.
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
ToolError unknown_output(const std::string& package, const quv_package::PackageView& view,
                         const quv_package::PackageError& error) {
  std::vector<std::string_view> names;
  for (const auto& output : view.outputs()) names.emplace_back(output.name);
  auto refusal = file_error(package, error);
  // A package with outputs "logits" and "profile.cycles" gets " (outputs: logits, profile.cycles)"
  // appended to the library's message.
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
    const auto& view = file->view;
    const auto found = view.output_binding(name);
    if (!found) return std::unexpected(unknown_output(package, view, found.error()));
    // An output that cannot be measured or ends beyond 2^64 bytes is the package's fault;
    // otherwise a refusal below means the buffer is too short.
    const auto length = view.outputs()[found->index].byte_len();
    if (!length) return std::unexpected(file_error(package, length.error()));
    // Written as a subtraction so that the check cannot overflow itself. When base plus length
    // passes 2^64, output_bytes with an empty buffer part supplies the library's error, charged to
    // the package.
    if (*length > UINT64_MAX - found->binding_base) {
      return std::unexpected(
          file_error(package, view.output_bytes(name, quv_package::OutputBufferPart{}).error()));
    }
    const auto bytes = read_runtime_buffer(buffer, package, view, found->binding_base, *length);
    if (!bytes) return std::unexpected(bytes.error());
    const auto image = view.output_bytes(name, bytes->part());
    // Past the checks above, a refusal is the buffer's fault, so the error names the buffer's
    // path.
    if (!image) return std::unexpected(file_error(buffer, image.error()));
    return status_after(write_output(output, *image));
  }
};

const CommandRegistration<OutputCommand> registration;

}  // namespace
}  // namespace quvpkg
