#include <cstdio>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "commands.hpp"
#include "dump_stream_reader.hpp"
#include "dump_text_reader.hpp"
#include "input_file.hpp"
#include "printable_text.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

// A mapping reaches to the end of its last page, where the bytes past the file read as zeros.
std::size_t readable_size(const InputFile& text) {
  if (!text.file().mapped()) return text.size();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (text.size() + page - 1) / page * page;
}

// The package of a dump laid out as dump writes it, each segment decoded from the text straight
// into the package, so that only the package and the mapped text are ever in memory. Nothing
// when the quick pass does not take the text or the package is refused: the reading below then
// finds the fault and words it.
std::optional<std::vector<std::uint8_t>> pack_in_place(const InputFile& text) {
  auto layout = dump_layout(text.bytes(), readable_size(text));
  if (!layout) return std::nullopt;
  std::vector<std::uint8_t> package;
  if (!layout->records.write(package, layout->data)) return std::nullopt;
  return package;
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

  // A dump holds no trailer, so the package made from it has none: digests and signatures are made
  // again by seal or sign. Said on every success, since a package that went through dump and pack
  // no longer verifies.
  [[nodiscard]] CommandResult run() const {
    auto packed = pack();
    if (packed) {
      std::fputs(fmt::format("quvpkg: note: '{}' carries no trailer; seal or sign it to add one\n",
                             printable_text(output))
                     .c_str(),
                 stderr);
    }
    return packed;
  }

  [[nodiscard]] CommandResult pack() const {
    // A stream is read as it comes, so a hostile one is refused at its first wrong byte.
    const auto stream = open_input_stream(json);
    if (!stream) return std::unexpected(stream.error());
    if (*stream) return save(read_dump_stream((*stream)->descriptor()));
    const auto text = read_input(json);
    if (!text) return std::unexpected(text.error());
    if (const auto package = pack_in_place(*text)) {
      return status_after(write_output(output, std::span<const std::uint8_t>(*package)));
    }
    return save(application_from_dump_text(*text, readable_size(*text)));
  }

  [[nodiscard]] CommandResult save(
      const std::expected<quv_package::Application, std::string>& application) const {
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
