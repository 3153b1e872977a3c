/*
 * Registers the "dump" command, which loads a package and writes all its parts as JSON to the
 * chosen output, with segment data encoded as --data selects. write_application_json writes into
 * the sink that write_output supplies, and status_after turns the write's result into the exit
 * status. After a successful write, a mapped file longer than its message gets a note on standard
 * error, because the trailer past the message is not part of the JSON.
 */
#include <cstdio>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "package_file.hpp"
#include "package_json.hpp"
#include "package_parts.hpp"
#include "printable_text.hpp"
#include "trailer_text.hpp"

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

  // add_options limits --data to three choices, so the last return is reached only for "hex".
  [[nodiscard]] DataEncoding encoding() const {
    if (data == "omit") return DataEncoding::omit;
    if (data == "base64") return DataEncoding::base64;
    return DataEncoding::hex;
  }

  [[nodiscard]] CommandResult run() const {
    // Opened in place: segment data goes from the file to the output without a copy.
    const auto file = load_view(package);
    if (!file) return std::unexpected(file.error());
    auto written = write_output(output, [&](const TextSink& sink) {
      write_application_json(parts_of(file->view), encoding(), sink);
      return true;
    });
    // The note goes to standard error, so JSON written to standard output is never mixed with it.
    if (written && file->bytes.file().mapped() && file->bytes.size() > file->view.message_size()) {
      std::fputs(fmt::format("quvpkg: note: '{}' carries {}, which the dump does not hold\n",
                             printable_text(package),
                             trailer_phrase(file->view.trailer(file->bytes.bytes())))
                     .c_str(),
                 stderr);
    }
    return status_after(std::move(written));
  }
};

const CommandRegistration<DumpCommand> registration;

}  // namespace
}  // namespace quvpkg
