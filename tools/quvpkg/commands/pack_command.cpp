#include <string_view>

#include <unistd.h>

#include "commands.hpp"
#include "dump_text_reader.hpp"
#include "input_file.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

// A mapping reaches to the end of its last page, where the bytes past the file read as zeros.
std::size_t readable_size(const InputFile& text) {
  if (!text.file().mapped()) return text.size();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (text.size() + page - 1) / page * page;
}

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
    const auto application = application_from_dump_text(*text, readable_size(*text));
    if (!application) return std::unexpected(ToolError{json, application.error()});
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
