#include "atomic_file.hpp"
#include "commands.hpp"
#include "input_file.hpp"
#include "json_text.hpp"
#include "package_summary.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_info(const InfoOptions& options) {
  const auto bytes = read_input(options.package);
  if (!bytes) return std::unexpected(bytes.error());
  const auto application = read_record<quv_package::Application>(options.package, *bytes);
  if (!application) return std::unexpected(application.error());
  auto sizes = measure_package(*bytes);
  if (!sizes) return std::unexpected(file_error(options.package, sizes.error()));

  const auto summary = summarize(*application, bytes->size(), std::move(*sizes));
  return status_after(
      write_output("-", options.json ? render_json_text(summary_json(*application, summary))
                                     : summary_text(options.package, *application, summary)));
}

}  // namespace quvpkg
