#include "commands.hpp"
#include "package_json.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_dump(const DumpOptions& options) {
  const auto application = load_record<quv_package::Application>(options.package);
  if (!application) return std::unexpected(application.error());
  return status_after(
      write_output(options.output, application_json_text(*application, options.data)));
}

}  // namespace quvpkg
