#include "atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace quv_package::python {
namespace {

namespace fs = std::filesystem;

std::unexpected<PackageError> system_error(int error) {
  return std::unexpected(PackageError::io(std::error_code(error, std::generic_category())));
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

int write_produced(int fd, const FileProducer& produce) {
  return produce([fd](std::span<const std::uint8_t> piece) { return write_all(fd, piece); });
}

// The file a chain of symbolic links ends at, or `path` itself when it is no link.
std::expected<fs::path, int> follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(ELOOP);
}

// A new hidden file beside `path`, created with mode 0666 so that the kernel applies the umask
// (reading the umask would change it for every thread meanwhile).
std::expected<std::pair<int, fs::path>, int> create_temporary(const fs::path& path) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        path.parent_path() /
        fmt::format(".{}.{:06x}", path.filename().string(), entropy() & 0xffffffU);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair(fd, candidate);
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int write_replacing(const fs::path& path, const FileProducer& produce,
                    const struct stat* existing) {
  const auto temporary = create_temporary(path);
  if (!temporary) return temporary.error();
  const auto& [fd, name] = *temporary;
  int error = 0;
  if (existing != nullptr) {
    // The owner first (only a privileged process can give a file away), then the bits: chmod
    // after chown, since chown clears set-ID bits.
    if (::geteuid() == 0 && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) error = errno;
    if (error == 0 && ::fchmod(fd, existing->st_mode & 0777) != 0) error = errno;
  }
  if (error == 0) error = write_produced(fd, produce);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(name.c_str());
  return error;
}

int write_directly(const fs::path& path, const FileProducer& produce) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = write_produced(fd, produce);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::expected<void, PackageError> save_atomically(const fs::path& destination,
                                                  const FileProducer& produce) {
  const auto resolved = follow_links(destination);
  if (!resolved) return system_error(resolved.error());
  fs::path path = *resolved;
  if (path.filename().empty()) return system_error(EISDIR);
  if (path.parent_path().empty()) path = "." / path;
  struct stat existing {};
  int error = 0;
  if (::stat(path.c_str(), &existing) != 0) {
    error = errno == ENOENT ? write_replacing(path, produce, nullptr) : errno;
  } else if (S_ISDIR(existing.st_mode)) {
    error = EISDIR;
  } else if (S_ISREG(existing.st_mode)) {
    error = write_replacing(path, produce, &existing);
  } else {
    error = write_directly(path, produce);
  }
  if (error != 0) return system_error(error);
  return {};
}

}  // namespace quv_package::python
