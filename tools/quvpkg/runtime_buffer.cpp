#include "runtime_buffer.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace quvpkg {

std::expected<InputBytes, ToolError> read_runtime_buffer(const std::string& path,
                                                         const std::string& package_path,
                                                         const quv_package::PackageView& package) {
  // Only a package that fails validation has outputs whose sizes overflow; the query that uses
  // the buffer then says so.
  const auto described = package.output_buffer_size();
  if (!described) return read_input(path);
  // One byte more than described tells a longer stream from an exact one.
  const std::uint64_t limit = *described == UINT64_MAX ? *described : *described + 1;
  auto bytes = read_input_prefix(path, limit);
  if (!bytes || bytes->size() == *described) return bytes;
  const bool cut_short = !bytes->mapped() && bytes->size() == limit && limit > *described;
  const std::string holds = cut_short ? fmt::format("more than {} bytes", *described)
                                      : fmt::format("{} bytes", bytes->size());
  std::fputs(fmt::format("quvpkg: warning: '{}': the runtime output buffer holds {}, but the "
                         "outputs of '{}' describe {}\n",
                         path, holds, package_path, *described)
                 .c_str(),
             stderr);
  return bytes;
}

}  // namespace quvpkg
