#include "atomic_file.hpp"
#include "commands.hpp"
#include "json_text.hpp"
#include "package_file.hpp"
#include "package_summary.hpp"
#include "summary_json.hpp"
#include "summary_text.hpp"
#include "trailer_json.hpp"
#include "trailer_text.hpp"

namespace quvpkg {
namespace {

struct InfoCommand {
  static constexpr std::string_view command_path = "info";
  static constexpr std::string_view command_summary = "summary of a package, with a size breakdown";

  std::string package;
  bool json = false;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.flag("--json", json, "write the summary as JSON");
  }

  [[nodiscard]] CommandResult run() const {
    // A stream is read one byte past the message, to tell whether anything follows it, as a
    // mapped file tells from its size.
    auto measured = load_measured(package, Extent::framed_message_and_next_byte);
    if (!measured) return std::unexpected(measured.error());
    if (!measured->sizes) return std::unexpected(file_error(package, measured->sizes.error()));
    const PackageFile& file = measured->file;

    const bool bytes_after = file.bytes.size() > file.view.message_size();
    const auto summary = summarize(file.view, bytes_after, std::move(*measured->sizes));
    // A stream is not read to its end, so only a file shows its trailer.
    const bool whole = file.bytes.file().mapped() || !bytes_after;
    const auto trailer = [&] { return file.view.trailer(file.bytes.bytes()); };
    if (json) {
      auto document = summary_json(file.view, summary);
      document["trailer"] =
          whole ? trailer_json(trailer()) : Json{{"error", "not read from a stream"}};
      return status_after(write_output("-", render_json_text(document)));
    }
    return status_after(write_output(
        "-", summary_text(package, file.view, summary) +
                 (whole ? trailer_text(trailer()) : "\ntrailer: not read from a stream\n")));
  }
};

const CommandRegistration<InfoCommand> registration;

}  // namespace
}  // namespace quvpkg
