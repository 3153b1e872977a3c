// The subcommands of quvpkg, one function each. Each returns the exit status to end with, or the
// error to report; results go to standard output or to the files the options name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "json_mapping.hpp"
#include "tool_error.hpp"

namespace quvpkg {

using CommandResult = std::expected<int, ToolError>;

// `status` once `written` (the command's output) succeeded, else the write's error.
[[nodiscard]] inline CommandResult status_after(std::expected<void, ToolError> written,
                                                int status = exit_success) {
  if (!written) return std::unexpected(std::move(written.error()));
  return status;
}

struct InfoOptions {
  std::string package;
  bool json = false;
};
[[nodiscard]] CommandResult run_info(const InfoOptions& options);

// Prints "ok" when the package reads and validates.
[[nodiscard]] CommandResult run_validate(const std::string& package);

struct DumpOptions {
  std::string package;
  DataEncoding data = DataEncoding::hex;
  std::string output = "-";
};
[[nodiscard]] CommandResult run_dump(const DumpOptions& options);

struct PackOptions {
  std::string json;
  std::string output;
};
[[nodiscard]] CommandResult run_pack(const PackOptions& options);

struct ImageOptions {
  std::string package;
  std::uint32_t tile = 0;
  std::string output;
};
[[nodiscard]] CommandResult run_image(const ImageOptions& options);

struct OutputOptions {
  std::string package;
  std::string name;
  std::string buffer;
  std::string output;
};
[[nodiscard]] CommandResult run_output(const OutputOptions& options);

struct ProfileOptions {
  std::string package;
  std::string buffer;
  std::uint64_t clock_hz = 0;
  std::string output;
};
[[nodiscard]] CommandResult run_profile(const ProfileOptions& options);

[[nodiscard]] CommandResult run_profile_show(const std::string& report);

struct TraceOptions {
  std::string report;
  std::string output;
  std::optional<std::uint64_t> clock_hz;  // instead of the report's own
};
[[nodiscard]] CommandResult run_profile_trace(const TraceOptions& options);

// Exit status 0 when the packages are equal, 1 when they differ; inputs that cannot be compared
// give status 2, as for other diff tools.
[[nodiscard]] CommandResult run_diff(const std::string& before, const std::string& after);

struct ExampleOptions {
  std::string output;
  std::optional<std::string> buffer;
};
[[nodiscard]] CommandResult run_example(const ExampleOptions& options);

}  // namespace quvpkg
