/*
 * Writes the example package to the output path. When a buffer path is given, it also writes the
 * matching example runtime output buffer there as raw bytes. A failed package write returns before
 * the buffer is written.
 */
#include "atomic_file.hpp"
#include "commands.hpp"
#include "example_package.hpp"
#include "record_file.hpp"

namespace quvpkg {

CommandResult run_example(const ExampleOptions& options) {
  if (auto written = save_record(options.output, example_package()); !written) {
    return std::unexpected(written.error());
  }
  if (!options.buffer) return exit_success;
  return status_after(
      write_output(*options.buffer, std::span<const std::uint8_t>(example_output_buffer())));
}

}  // namespace quvpkg
