/*
 * Writes a whole package as JSON, to standard output unless -o names a file. The package is loaded
 * as an Application record, and write_application_json streams it into the output's sink. The
 * encoding that --data selects decides how segment bytes appear.
 */
#include "commands.hpp"
#include "package_json.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

struct DumpCommand {
  static constexpr std::string_view command_path = "dump";
  static constexpr std::string_view command_summary = "the whole package as JSON";

  std::string package;
  std::string data = "hex";
  std::string output = "-";

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.choice("--data", data, "segment data as hex, base64, or omit it",
                   {"hex", "base64", "omit"});
    options.output("-o,--output", output, {}, false);
  }

  // Any value other than omit or base64 maps to hex, which is also the default; the choice option
  // admits only these three names.
  [[nodiscard]] DataEncoding encoding() const {
    if (data == "omit") return DataEncoding::omit;
    if (data == "base64") return DataEncoding::base64;
    return DataEncoding::hex;
  }

  [[nodiscard]] CommandResult run() const {
    const auto application = load_record<quv_package::Application>(package);
    if (!application) return std::unexpected(application.error());
    return status_after(write_output(output, [&](const TextSink& sink) {
      write_application_json(*application, encoding(), sink);
    }));
  }
};

const CommandRegistration<DumpCommand> registration;

}  // namespace
}  // namespace quvpkg
