#include "atomic_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace quvpkg {
namespace {

std::string write_error_text(int error) {
  const auto limit = file_size_limit();
  if (error == EFBIG && limit) {
    return "the output exceeds the file size limit of " + std::to_string(*limit) + " bytes";
  }
  return os_error_text(error);
}

// The descriptor that "-", /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N stand for. They
// are written as they are open, at their own position: reopening them by the name a link leads to
// would start over at the front of a file, or land in a file the kernel merely names.
std::optional<int> open_descriptor(std::string_view path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(folder)) continue;
    const std::string_view number = path.substr(folder.size());
    int fd = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (error == std::errc() && end == number.data() + number.size()) return fd;
  }
  return std::nullopt;
}

// Writes `output` to `path`, reporting a failure with the operating system's text.
std::expected<void, ToolError> write(std::string_view path, const SavedOutput& output) {
  const auto descriptor = open_descriptor(path);
  const auto saved =
      descriptor ? write_to_descriptor(*descriptor, output) : save_file(std::string(path), output);
  if (saved) return {};
  const std::error_code* error = saved.error().io_error();
  return std::unexpected(
      ToolError{std::string(path), write_error_text(error != nullptr ? error->value() : EIO)});
}

}  // namespace

std::expected<void, ToolError> write_output(std::string_view path, const OutputProducer& produce) {
  return write(path, SavedOutput{.produce = produce});
}

std::expected<void, ToolError> write_output(std::string_view path, const FileHead& head,
                                            const OutputProducer& produce) {
  return write(path, SavedOutput{.head = &head, .produce = produce});
}

std::expected<void, ToolError> write_output(std::string_view path, std::string_view bytes) {
  return write_output(path, [bytes](const TextSink& sink) { return sink(bytes); });
}

std::expected<void, ToolError> write_output(std::string_view path,
                                            std::span<const std::uint8_t> bytes) {
  return write_output(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_standard_output(std::string_view path) {
  return open_descriptor(path) == STDOUT_FILENO;
}

}  // namespace quvpkg
