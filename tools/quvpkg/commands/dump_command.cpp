#include "atomic_file.hpp"
#include "commands.hpp"
#include "package_file.hpp"
#include "package_json.hpp"
#include "quv_package/records.hpp"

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

  [[nodiscard]] DataEncoding encoding() const {
    if (data == "omit") return DataEncoding::omit;
    if (data == "base64") return DataEncoding::base64;
    return DataEncoding::hex;
  }

  [[nodiscard]] CommandResult run() const {
    // Opened in place: segment data goes from the file to the output without a copy.
    const auto file = load_view(package);
    if (!file) return std::unexpected(file.error());
    const quv_package::Application records = records_for_json(file->view);
    const SegmentData data_of = segment_data_of(file->view);
    return status_after(write_output(output, [&](const TextSink& sink) {
      write_application_json(records, data_of, encoding(), sink);
      return true;
    }));
  }
};

const CommandRegistration<DumpCommand> registration;

}  // namespace
}  // namespace quvpkg
