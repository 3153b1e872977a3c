#include <string_view>

#include "commands.hpp"
#include "input_file.hpp"
#include "json_text.hpp"
#include "package_json.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_pack(const PackOptions& options) {
  const auto text = read_input(options.json);
  if (!text) return std::unexpected(text.error());
  auto document =
      parse_json_text(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!document) return std::unexpected(ToolError{options.json, document.error()});
  const auto application = application_from_json(std::move(*document));
  if (!application) return std::unexpected(ToolError{options.json, application.error().text()});
  // Refused here, before anything is written, so the message names the JSON that is at fault.
  if (auto valid = application->validate(); !valid) {
    return std::unexpected(file_error(options.json, valid.error()));
  }
  return status_after(save_record(options.output, *application));
}

}  // namespace quvpkg
