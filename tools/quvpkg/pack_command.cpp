/*
 * Implements the "pack" command. It reads a JSON text, parses it, converts it to an Application
 * record, validates the record and saves it as a package. Each refusal before the save is returned
 * as a ToolError naming the JSON file.
 */
#include <string_view>

#include "commands.hpp"
#include "input_file.hpp"
#include "json_text.hpp"
#include "package_json.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct PackCommand {
  static constexpr std::string_view command_path = "pack";
  static constexpr std::string_view command_summary = "a package from JSON written by dump";

  std::string json;
  std::string output;

  void add_options(CommandOptions& options) {
    options.input("JSON", json);
    options.output("-o,--output", output);
  }

  [[nodiscard]] CommandResult run() const {
    const auto text = read_input(json);
    if (!text) return std::unexpected(text.error());
    auto document = parse_json_text(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!document) return std::unexpected(ToolError{json, document.error()});
    // The parsed document is moved in and is not used after this line.
    const auto application = application_from_json(std::move(*document));
    if (!application) return std::unexpected(ToolError{json, application.error().text()});
    // Refused here, before anything is written, so the message names the JSON that is at fault.
    if (auto valid = application->validate(); !valid) {
      return std::unexpected(file_error(json, valid.error()));
    }
    return status_after(save_record(output, *application));
  }
};

const CommandRegistration<PackCommand> registration;

}  // namespace
}  // namespace quvpkg
