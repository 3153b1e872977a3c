#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quvpkg {
namespace {

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failing write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

mode_t permissions_for(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Fills the temporary file `fd`, then closes it and renames it to `path`; returns 0 or the
// errno of the first failing step.
int fill_and_rename(int fd, const std::string& temporary, const std::string& path,
                    std::string_view bytes) {
  int error = 0;
  if (::fchmod(fd, permissions_for(path)) != 0) {
    error = errno;
  } else if (error = write_all(fd, bytes); error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  return error;
}

}  // namespace

std::expected<void, ToolError> write_output(std::string_view path, std::string_view bytes) {
  if (path == "-") {
    if (const int error = write_all(STDOUT_FILENO, bytes); error != 0) {
      return std::unexpected(ToolError{"-", os_error_text(error)});
    }
    return {};
  }
  const std::string target(path);
  const std::filesystem::path target_path(target);
  auto folder = target_path.parent_path();
  if (folder.empty()) folder = ".";
  // A hidden name beside the target, so the rename stays within one file system.
  std::string temporary_name = ".";
  temporary_name += target_path.filename().string();
  temporary_name += ".XXXXXX";
  std::string temporary = (folder / temporary_name).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(ToolError{target, os_error_text(errno)});
  if (const int error = fill_and_rename(fd, temporary, target, bytes); error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(ToolError{target, os_error_text(error)});
  }
  return {};
}

std::expected<void, ToolError> write_output(std::string_view path,
                                            std::span<const std::uint8_t> bytes) {
  return write_output(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quvpkg
