#include "atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "pending_temporary.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;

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

// Writes everything `produce` hands over to `fd`; returns 0 or the errno of the first failing
// write, after which the rest is dropped.
int write_produced(int fd, const OutputProducer& produce) {
  int error = 0;
  produce([&](std::string_view chunk) {
    if (error == 0) error = write_all(fd, chunk);
  });
  return error;
}

int close_checked(int fd, int error) {
  if (::close(fd) != 0 && error == 0) return errno;
  return error;
}

mode_t new_file_permissions() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file a chain of symbolic links ends at, or `path` when it is no link. Fails with ELOOP.
std::expected<fs::path, int> follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::array<char, PATH_MAX> target{};
    const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
    if (size < 0) return path;
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(size)));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

// A device, FIFO or socket is written as it is; truncating or replacing it is not ours to do.
int write_directly(const fs::path& path, const OutputProducer& produce) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  return close_checked(fd, write_produced(fd, produce));
}

// Overwrites an existing file whose folder does not let us create the temporary file. The new
// size is reserved first, so a full disk fails before any byte changes; for that the output is
// collected whole before the file is touched.
int write_in_place(const fs::path& path, const OutputProducer& produce, std::uint64_t old_size) {
  std::string collected;
  produce([&](std::string_view chunk) { collected += chunk; });
  const std::string_view bytes = collected;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (bytes.size() > old_size) {
    error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    // Some file systems cannot reserve space; writing then finds a full disk as it goes.
    if (error == EOPNOTSUPP || error == EINVAL) error = 0;
  }
  if (error == 0) error = write_all(fd, bytes);
  if (error == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  return close_checked(fd, error);
}

// Writes a temporary file beside `path` and renames it over `path`. Sets `no_folder_access`
// when the folder does not allow creating the temporary file.
int write_replacing(const fs::path& path, const OutputProducer& produce, mode_t permissions,
                    bool& no_folder_access) {
  // A hidden name beside the target, so the rename stays within one file system.
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    no_folder_access = errno == EACCES || errno == EPERM || errno == EROFS;
    return errno;
  }
  PendingTemporary pending(temporary);
  int error = ::fchmod(fd, permissions) != 0 ? errno : 0;
  if (error == 0) error = write_produced(fd, produce);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  error = close_checked(fd, error);
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  pending.release();
  return error;
}

int write_file(const std::string& name, const OutputProducer& produce) {
  const auto resolved = follow_links(name);
  if (!resolved) return resolved.error();
  fs::path path = *resolved;
  if (path.filename().empty()) path = path.parent_path();  // "name/" is the folder "name"
  if (path.parent_path().empty()) path = "." / path;

  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return errno;
    if (fs::path(name).filename().empty()) return ENOENT;
    bool no_folder_access = false;
    return write_replacing(path, produce, new_file_permissions(), no_folder_access);
  }
  if (S_ISDIR(existing.st_mode)) return EISDIR;
  if (!S_ISREG(existing.st_mode)) return write_directly(path, produce);
  bool no_folder_access = false;
  const int error = write_replacing(path, produce, existing.st_mode & 07777, no_folder_access);
  if (!no_folder_access) return error;
  return write_in_place(path, produce, static_cast<std::uint64_t>(existing.st_size));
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

}  // namespace

std::expected<void, ToolError> write_output(std::string_view path, const OutputProducer& produce) {
  const auto descriptor = open_descriptor(path);
  const int error =
      descriptor ? write_produced(*descriptor, produce) : write_file(std::string(path), produce);
  if (error != 0) return std::unexpected(ToolError{std::string(path), os_error_text(error)});
  return {};
}

std::expected<void, ToolError> write_output(std::string_view path, std::string_view bytes) {
  return write_output(path, [bytes](const TextSink& sink) { sink(bytes); });
}

bool is_standard_output(std::string_view path) {
  return open_descriptor(path) == STDOUT_FILENO;
}

std::expected<void, ToolError> write_output(std::string_view path,
                                            std::span<const std::uint8_t> bytes) {
  return write_output(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quvpkg
