#include "runtime_buffer.hpp"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

namespace quvpkg {
namespace {

// The bytes all outputs take back to back; nullopt when a size does not fit 64 bits, which only
// a package that fails validation can have.
std::optional<std::uint64_t> described_bytes(const quv_package::Application& application) {
  std::uint64_t total = 0;
  for (const auto& output : application.outputs) {
    const auto bytes = output.byte_len();
    if (!bytes || *bytes > UINT64_MAX - total) return std::nullopt;
    total += *bytes;
  }
  return total;
}

}  // namespace

std::expected<InputBytes, ToolError> read_runtime_buffer(
    const std::string& path, const std::string& package,
    const quv_package::Application& application) {
  const auto described = described_bytes(application);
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
                         path, holds, package, *described)
                 .c_str(),
             stderr);
  return bytes;
}

}  // namespace quvpkg
