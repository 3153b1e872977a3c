#include "atomic_file.hpp"
#include "commands.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_validate(const std::string& package) {
  // Reading validates: a package that reads is one the writer would accept too.
  const auto application = load_record<quv_package::Application>(package);
  if (!application) return std::unexpected(application.error());
  return status_after(write_output("-", std::string_view("ok\n")));
}

}  // namespace quvpkg
