#include "input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace quvpkg {
namespace {

bool standard_input_taken = false;

// Reads `fd` to its end; returns 0 or the errno of the failing read.
int read_all(int fd, std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, 1 << 16> chunk{};
  while (true) {
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ToolError> read_input(std::string_view path) {
  std::vector<std::uint8_t> bytes;
  if (path == "-") {
    if (standard_input_taken) {
      return std::unexpected(
          ToolError{"-", "standard input was already read for another argument", exit_usage});
    }
    standard_input_taken = true;
    if (const int error = read_all(STDIN_FILENO, bytes); error != 0) {
      return std::unexpected(ToolError{"-", os_error_text(error)});
    }
    return bytes;
  }
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ToolError{name, os_error_text(errno)});
  const int error = read_all(fd, bytes);
  ::close(fd);
  if (error != 0) return std::unexpected(ToolError{name, os_error_text(error)});
  return bytes;
}

}  // namespace quvpkg
