#include "atomic_save.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "pending_temporary.hpp"
#include "quv_package/file_buffer.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;

// Reads every page of `bytes`. The kernel refuses to write bytes it cannot read (EFAULT): those of
// a mapped input that another process cut short. Read here, they raise the fault that the tool's
// truncation guard reports, naming that input, instead of an error that would blame the output.
void touch(std::string_view bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t at = 0; at < bytes.size(); at += page) {
    static_cast<void>(*static_cast<const volatile char*>(bytes.data() + at));
  }
}

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failing write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EFAULT) touch(bytes);
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// The kernel cannot copy between these two files (another file system, a pipe, an appending
// descriptor, an old kernel): the bytes are written instead.
bool copy_unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS ||
         error == EBADF;
}

// Bytes the kernel copies at a time before it is asked to start writing them to the disk.
constexpr std::size_t copy_piece_bytes = std::size_t{64} << 20;

// Copies `head` to `fd` at its position; returns 0 or the errno of the failing copy or write.
// What the kernel does not copy (it cannot, or the file ends early because another process cut
// it short) is written from the mapping, which reports a cut input as the truncation guard does.
// Each piece copied is sent on to the disk at once, so the flush before the rename waits only for
// the last ones (a third of the copy's time on a gigabyte, measured) rather than all of them.
int copy_head(int fd, const FileHead& head) {
  loff_t from = 0;
  const auto size = static_cast<loff_t>(head.bytes.size());
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  while (from < size) {
    const loff_t piece = from;
    const ssize_t copied =
        ::copy_file_range(head.descriptor, &from, fd, nullptr,
                          std::min(copy_piece_bytes, static_cast<std::size_t>(size - from)), 0);
    if (copied > 0 && start >= 0) {
      // Only a hint: the flush before the rename still waits for every byte.
      ::sync_file_range(fd, start + piece, copied, SYNC_FILE_RANGE_WRITE);
    }
    if (copied > 0) continue;
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && !copy_unsupported(errno)) return errno;
    break;
  }
  return write_all(fd, head.bytes.substr(static_cast<std::size_t>(from)));
}

// Writes the output to `fd`; returns 0 or the errno of the first failing write, after which the
// rest is dropped.
int write_produced(int fd, const SavedOutput& output) {
  int error = output.head != nullptr ? copy_head(fd, *output.head) : 0;
  const bool complete = output.produce([&](std::string_view chunk) {
    if (error == 0) error = write_all(fd, chunk);
    return error == 0;
  });
  return error == 0 && !complete ? ECANCELED : error;
}

int close_checked(int fd, int error) {
  if (::close(fd) != 0 && error == 0) return errno;
  return error;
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
int write_directly(const fs::path& path, const SavedOutput& output) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  return close_checked(fd, write_produced(fd, output));
}

// EFBIG when `size` bytes are more than the process may write to a file.
int check_file_size_limit(std::uint64_t size) {
  const auto limit = file_size_limit();
  return limit && size > *limit ? EFBIG : 0;
}

// A write past the file size limit then fails with EFBIG, reported like any failing write,
// instead of SIGXFSZ ending the process. A process that handles the signal keeps its handler.
void refuse_writes_past_the_size_limit() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    ::signal(SIGXFSZ, SIG_IGN);
  }
}

// Letters that end a temporary file's name, as mkstemp's do.
constexpr std::size_t random_letters = 6;

// A hidden name beside `path`, so the rename stays within one file system, ending in random
// letters. The destination's name is shortened where the hidden one would exceed the folder's
// limit on names.
std::string temporary_name(const fs::path& path) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const fs::path folder = path.parent_path();
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const auto name_max = limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
  std::string name = path.filename().string();
  name.resize(std::min(name.size(), name_max - 2 - random_letters));
  std::array<unsigned char, random_letters> random{};
  // Never short for so few bytes once the kernel's pool is ready, which it is after boot.
  static_cast<void>(::getrandom(random.data(), random.size(), 0));
  std::string letters;
  for (const unsigned char byte : random) letters += alphabet[byte % alphabet.size()];
  return (folder / ("." + name + "." + letters)).string();
}

// Creates a temporary file beside `path`, marked in `pending` before it exists so that no signal
// finds it there unmarked; -1 with errno set when none can be created. A new file's permissions
// are left to the kernel, which applies the umask or the folder's default ACL as it creates it
// (reading the umask would change it for every thread meanwhile); a replacement starts private
// and takes the old file's permissions once written.
int create_temporary(const fs::path& path, bool replacing, PendingTemporary& pending,
                     std::string& name) {
  const mode_t mode = replacing ? 0600 : 0666;
  // Held, so that a name found taken is unmarked before this thread's signals can remove it.
  const HeldSignals held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporary_name(path);
    pending.mark(name);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) pending.unmark();
      return fd;
    }
    pending.unmark();
  }
  errno = EEXIST;
  return -1;
}

// Overwrites an existing file that cannot be replaced with `bytes`. Every check that can fail
// comes before the first byte changes: the size limit, the open, and the space for the new size.
// The signals that end the process are held meanwhile, so the file ends old or new, never part of
// each. A write that fails on a disk that could reserve no space can still leave it mixed.
int write_in_place(const fs::path& path, std::string_view bytes, std::uint64_t old_size) {
  if (const int error = check_file_size_limit(bytes.size()); error != 0) return error;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  const HeldSignals held;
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

// Gives a replacement the owner, group and permissions of the file it replaces, without the
// set-user-ID and set-group-ID bits. An owner or group the process may not give (another user's
// file) stays its own. The bits come after the owner, since a change of owner clears set-ID bits.
int take_over_identity(int fd, const struct stat& replaced) {
  static_cast<void>(::fchown(fd, replaced.st_uid, replaced.st_gid));
  return ::fchmod(fd, replaced.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) != 0 ? errno : 0;
}

// How replacing a file through a temporary file went.
struct Replacement {
  int error = 0;
  bool no_folder_access = false;  // the folder allows no new file: nothing was written
  bool rename_refused = false;    // a sticky folder keeps another user's file: the new content
                                  // is complete in `temporary`, which is still there
  std::string temporary{};
};

// Writes a temporary file beside `path`, marked in `pending`, and renames it over `path`.
// `replaced` is the file there now, or null.
Replacement write_replacing(const fs::path& path, const SavedOutput& output,
                            const struct stat* replaced, PendingTemporary& pending) {
  Replacement result;
  const int fd = create_temporary(path, replaced != nullptr, pending, result.temporary);
  if (fd < 0) {
    result.error = errno;
    result.no_folder_access = errno == EACCES || errno == EPERM || errno == EROFS;
    return result;
  }
  int error = write_produced(fd, output);
  if (error == 0 && replaced != nullptr) error = take_over_identity(fd, *replaced);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  error = close_checked(fd, error);
  if (error == 0 && output.before_replacing && !output.before_replacing()) error = ECANCELED;
  if (error == 0 && ::rename(result.temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    if (replaced != nullptr && error == EPERM) {
      result.rename_refused = true;
      return result;  // still marked: the caller copies it and removes it
    }
  }
  if (error != 0) ::unlink(result.temporary.c_str());
  pending.unmark();
  result.error = error;
  return result;
}

// Copies the complete `temporary`, marked in `pending`, over `path` in place, then removes it.
int copy_in_place(const fs::path& path, const std::string& temporary, std::uint64_t old_size,
                  PendingTemporary& pending) {
  int error = 0;
  {
    const auto contents =
        quv_package::FileBuffer::open(temporary, quv_package::FileBuffer::Extent::whole);
    if (!contents) {
      error = contents.error().io_error() != nullptr ? contents.error().io_error()->value() : EIO;
    } else {
      const auto bytes = contents->bytes();
      error = write_in_place(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          old_size);
    }
  }
  ::unlink(temporary.c_str());
  pending.unmark();
  return error;
}

int write_file(const std::string& name, const SavedOutput& output) {
  const auto resolved = follow_links(name);
  if (!resolved) return resolved.error();
  fs::path path = *resolved;
  if (path.filename().empty()) path = path.parent_path();  // "name/" is the folder "name"
  if (path.parent_path().empty()) path = "." / path;

  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return errno;
    if (fs::path(name).filename().empty()) return ENOENT;
    PendingTemporary pending;
    return write_replacing(path, output, nullptr, pending).error;
  }
  if (S_ISDIR(existing.st_mode)) return EISDIR;
  if (!S_ISREG(existing.st_mode)) return write_directly(path, output);
  const auto old_size = static_cast<std::uint64_t>(existing.st_size);
  PendingTemporary pending;
  const Replacement replacement = write_replacing(path, output, &existing, pending);
  // Where the file cannot be replaced but may be written, it is overwritten as `cat >` would.
  if (replacement.rename_refused) {
    return copy_in_place(path, replacement.temporary, old_size, pending);
  }
  if (!replacement.no_folder_access) return replacement.error;
  std::string collected(output.head != nullptr ? output.head->bytes : std::string_view());
  if (!output.produce([&](std::string_view chunk) {
        collected += chunk;
        return true;
      })) {
    return ECANCELED;
  }
  if (output.before_replacing && !output.before_replacing()) return ECANCELED;
  return write_in_place(path, collected, old_size);
}

std::expected<void, quv_package::PackageError> outcome(int error) {
  if (error == 0) return {};
  return std::unexpected(
      quv_package::PackageError::io(std::error_code(error, std::generic_category())));
}

}  // namespace

std::optional<std::uint64_t> file_size_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return limit.rlim_cur;
}

std::expected<void, quv_package::PackageError> save_file(const fs::path& path,
                                                         const SavedOutput& output) {
  refuse_writes_past_the_size_limit();
  return outcome(write_file(path.string(), output));
}

std::expected<void, quv_package::PackageError> write_to_descriptor(int fd,
                                                                   const SavedOutput& output) {
  refuse_writes_past_the_size_limit();
  return outcome(write_produced(fd, output));
}

}  // namespace quvpkg
