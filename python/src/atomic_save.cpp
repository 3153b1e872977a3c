#include "atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "pending_temporary.hpp"

namespace quv_package::python {
namespace {

namespace fs = std::filesystem;

std::unexpected<PackageError> system_error(int error) {
  return std::unexpected(PackageError::io(std::error_code(error, std::generic_category())));
}

// How much is written between two looks at Python's signals: a few milliseconds of writing.
constexpr std::size_t signal_check_bytes = std::size_t{16} << 20;

// Runs the handlers of the Python signals that arrived meanwhile (the interpreter runs them on its
// main thread only). EINTR when one raised; its exception stays set for `unwrap_save`.
int python_signals() {
  const py::gil_scoped_acquire held;
  return PyErr_CheckSignals() == 0 ? 0 : EINTR;
}

// Writes the pieces it is given to `fd`, looking at Python's signals every so often.
class FileWriter {
 public:
  FileWriter(int fd, PythonSignals signals) noexcept
      : fd_(fd), check_signals_(signals == PythonSignals::handled_while_writing) {}

  int write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (check_signals_ && unchecked_ >= signal_check_bytes) {
        if (const int interrupted = python_signals(); interrupted != 0) return interrupted;
        unchecked_ = 0;
      }
      const std::size_t piece = std::min(bytes.size(), signal_check_bytes - unchecked_);
      const ssize_t count = ::write(fd_, bytes.data(), piece);
      if (count < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      unchecked_ += static_cast<std::size_t>(count);
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return 0;
  }

 private:
  int fd_;
  bool check_signals_;
  std::size_t unchecked_ = 0;
};

int write_produced(int fd, const FileProducer& produce, PythonSignals signals) {
  FileWriter writer(fd, signals);
  return produce([&writer](std::span<const std::uint8_t> piece) { return writer.write(piece); });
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

int write_replacing(const fs::path& path, const FileProducer& produce, PythonSignals signals,
                    const struct stat* existing) {
  // Marked for removal before a signal can take effect with the file there.
  std::optional<quvpkg::PendingTemporary> pending;
  const auto temporary = [&] {
    const quvpkg::HeldSignals held;
    auto created = create_temporary(path);
    if (created) pending.emplace(created->second.string());
    return created;
  }();
  if (!temporary) return temporary.error();
  const auto& [fd, name] = *temporary;
  int error = 0;
  if (existing != nullptr) {
    // The owner first (only a privileged process can give a file away), then the bits: chmod
    // after chown, since chown clears set-ID bits.
    if (::geteuid() == 0 && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) error = errno;
    if (error == 0 && ::fchmod(fd, existing->st_mode & 0777) != 0) error = errno;
  }
  if (error == 0) error = write_produced(fd, produce, signals);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // A signal that came during the flush still keeps the old file.
  if (error == 0 && signals == PythonSignals::handled_while_writing) error = python_signals();
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(name.c_str());
  pending->release();
  return error;
}

int write_directly(const fs::path& path, const FileProducer& produce, PythonSignals signals) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = write_produced(fd, produce, signals);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::expected<void, PackageError> save_atomically(const fs::path& destination,
                                                  const FileProducer& produce,
                                                  PythonSignals signals) {
  const auto resolved = follow_links(destination);
  if (!resolved) return system_error(resolved.error());
  fs::path path = *resolved;
  if (path.filename().empty()) return system_error(EISDIR);
  if (path.parent_path().empty()) path = "." / path;
  struct stat existing {};
  int error = 0;
  if (::stat(path.c_str(), &existing) != 0) {
    error = errno == ENOENT ? write_replacing(path, produce, signals, nullptr) : errno;
  } else if (S_ISDIR(existing.st_mode)) {
    error = EISDIR;
  } else if (S_ISREG(existing.st_mode)) {
    error = write_replacing(path, produce, signals, &existing);
  } else {
    error = write_directly(path, produce, signals);
  }
  if (error != 0) return system_error(error);
  return {};
}

void unwrap_save(std::expected<void, PackageError>&& result, py::handle file) {
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  unwrap_file(std::move(result), file);
}

}  // namespace quv_package::python
