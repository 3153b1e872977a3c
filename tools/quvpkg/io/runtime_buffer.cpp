#include "runtime_buffer.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "printable_text.hpp"

namespace quvpkg {

std::expected<RuntimeBufferPart, ToolError> read_runtime_buffer(
    const std::string& path, const std::string& package_path,
    const quv_package::PackageView& package, std::uint64_t offset, std::uint64_t length) {
  auto file = read_input_range(path, offset, length);
  if (!file) return std::unexpected(std::move(file).error());
  // Only a package that fails validation has outputs whose sizes overflow; the query that uses
  // the buffer then says so.
  const auto described = package.output_buffer_size();
  const auto holds = file->file().file_size();
  if (described && holds && *holds != *described) {
    std::fputs(fmt::format("quvpkg: warning: '{}': the runtime output buffer holds {} bytes, but "
                           "the outputs of '{}' describe {}\n",
                           printable_text(path), *holds, printable_text(package_path), *described)
                   .c_str(),
               stderr);
  }
  return RuntimeBufferPart{.file = std::move(*file)};
}

}  // namespace quvpkg
