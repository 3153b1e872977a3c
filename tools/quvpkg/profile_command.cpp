#include "commands.hpp"
#include "input_file.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_profile(const ProfileOptions& options) {
  const auto application = load_record<quv_package::Application>(options.package);
  if (!application) return std::unexpected(application.error());
  const auto buffer = read_input(options.buffer);
  if (!buffer) return std::unexpected(buffer.error());
  // Every refusal describes the package's counter layout, even "profile binding exceeds runtime
  // output", so it names the package.
  const auto report = application->profile_report(*buffer, options.clock_hz);
  if (!report) return std::unexpected(file_error(options.package, report.error()));
  return status_after(save_record(options.output, *report));
}

}  // namespace quvpkg
