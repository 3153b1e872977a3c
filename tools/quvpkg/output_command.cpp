#include "commands.hpp"
#include "input_file.hpp"
#include "output_image.hpp"
#include "quv_package/records.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_output(const OutputOptions& options) {
  const auto application = load_record<quv_package::Application>(options.package);
  if (!application) return std::unexpected(application.error());
  const auto found = application->output_binding(options.name);
  if (!found) return std::unexpected(file_error(options.package, found.error()));
  const auto buffer = read_input(options.buffer);
  if (!buffer) return std::unexpected(buffer.error());
  const auto image = cut_output_image(found->binding, found->binding_base, *buffer);
  if (!image) return std::unexpected(ToolError{options.buffer, image.error()});
  return status_after(write_output(options.output, std::span<const std::uint8_t>(*image)));
}

}  // namespace quvpkg
