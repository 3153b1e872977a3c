#include "atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "pending_temporary.hpp"
#include "quv_package/file_buffer.hpp"

namespace quvpkg {
namespace {

namespace fs = std::filesystem;

// Reads every page of `bytes`. The kernel refuses to write bytes it cannot read (EFAULT): those of
// a mapped input that another process cut short. Read here, they raise the fault the truncation
// guard reports, naming that input, instead of an error that would blame the output.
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

// What an output is made of: the head copied from a file, if any, then what `produce` hands over.
struct Output {
  const FileHead* head = nullptr;
  const OutputProducer& produce;
};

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
int write_produced(int fd, const Output& output) {
  int error = output.head != nullptr ? copy_head(fd, *output.head) : 0;
  const bool complete = output.produce([&](std::string_view chunk) {
    if (error == 0) error = write_all(fd, chunk);
  });
  return error == 0 && !complete ? ECANCELED : error;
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
int write_directly(const fs::path& path, const Output& output) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  return close_checked(fd, write_produced(fd, output));
}

// The most bytes the process may write to a file (`ulimit -f`), when limited.
std::optional<std::uint64_t> file_size_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return limit.rlim_cur;
}

// EFBIG when `size` bytes are more than the process may write to a file.
int check_file_size_limit(std::uint64_t size) {
  const auto limit = file_size_limit();
  return limit && size > *limit ? EFBIG : 0;
}

// A write past the file size limit then fails with EFBIG, reported like any failing write,
// instead of SIGXFSZ ending the tool.
void refuse_writes_past_the_size_limit() {
  static const bool ignored = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  static_cast<void>(ignored);
}

std::string write_error_text(int error) {
  const auto limit = file_size_limit();
  if (error == EFBIG && limit) {
    return "the output exceeds the file size limit of " + std::to_string(*limit) + " bytes";
  }
  return os_error_text(error);
}

// A hidden name beside `path`, so the rename stays within one file system. The destination's name
// is shortened where the hidden one would exceed the folder's limit on names.
std::string temporary_name(const fs::path& path) {
  constexpr std::string_view suffix = ".XXXXXX";
  const fs::path folder = path.parent_path();
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const auto name_max = limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
  std::string name = path.filename().string();
  name.resize(std::min(name.size(), name_max - 1 - suffix.size()));
  return (folder / ("." + name + std::string(suffix))).string();
}

// Overwrites an existing file that cannot be replaced with `bytes`. Every check that can fail
// comes before the first byte changes: the size limit, the open, and the space for the new size.
// The signals that end the tool are held meanwhile, so the file ends old or new, never part of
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

// Gives a replacement the owner, group and permissions of the file it replaces. Where the owner
// or group cannot be given (a user replacing another user's file), the set-user-ID and
// set-group-ID bits are dropped, as cp does: new content must not run with another's rights.
int take_over_identity(int fd, const struct stat& replaced) {
  mode_t mode = replaced.st_mode & 07777;
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) mode &= ~mode_t{S_ISUID | S_ISGID};
  return ::fchmod(fd, mode) != 0 ? errno : 0;
}

// How replacing a file through a temporary file went.
struct Replacement {
  int error = 0;
  bool no_folder_access = false;  // the folder allows no new file: nothing was written
  bool rename_refused = false;    // a sticky folder keeps another user's file: the new content
                                  // is complete in `temporary`, which is still there
  std::string temporary{};
};

// Writes a temporary file beside `path` and renames it over `path`. `replaced` is the file
// there now, or null.
Replacement write_replacing(const fs::path& path, const Output& output,
                            const struct stat* replaced) {
  Replacement result{.temporary = temporary_name(path)};
  const int fd = ::mkstemp(result.temporary.data());
  if (fd < 0) {
    result.error = errno;
    result.no_folder_access = errno == EACCES || errno == EPERM || errno == EROFS;
    return result;
  }
  PendingTemporary pending(result.temporary);
  int error = write_produced(fd, output);
  // After the writes, which would drop set-ID bits that were already there.
  if (error == 0) {
    error = replaced != nullptr ? take_over_identity(fd, *replaced)
                                : (::fchmod(fd, new_file_permissions()) != 0 ? errno : 0);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  error = close_checked(fd, error);
  if (error == 0 && ::rename(result.temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    if (replaced != nullptr && error == EPERM) {
      result.rename_refused = true;
      return result;  // still pending: the caller copies it and removes it
    }
  }
  if (error != 0) ::unlink(result.temporary.c_str());
  pending.release();
  result.error = error;
  return result;
}

// Copies the complete `temporary` over `path` in place, then removes it.
int copy_in_place(const fs::path& path, const std::string& temporary, std::uint64_t old_size) {
  PendingTemporary pending(temporary);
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
  pending.release();
  return error;
}

int write_file(const std::string& name, const Output& output) {
  const auto resolved = follow_links(name);
  if (!resolved) return resolved.error();
  fs::path path = *resolved;
  if (path.filename().empty()) path = path.parent_path();  // "name/" is the folder "name"
  if (path.parent_path().empty()) path = "." / path;

  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return errno;
    if (fs::path(name).filename().empty()) return ENOENT;
    return write_replacing(path, output, nullptr).error;
  }
  if (S_ISDIR(existing.st_mode)) return EISDIR;
  if (!S_ISREG(existing.st_mode)) return write_directly(path, output);
  const auto old_size = static_cast<std::uint64_t>(existing.st_size);
  const Replacement replacement = write_replacing(path, output, &existing);
  // Where the file cannot be replaced but may be written, it is overwritten as `cat >` would.
  if (replacement.rename_refused) return copy_in_place(path, replacement.temporary, old_size);
  if (!replacement.no_folder_access) return replacement.error;
  std::string collected(output.head != nullptr ? output.head->bytes : std::string_view());
  if (!output.produce([&](std::string_view chunk) { collected += chunk; })) return ECANCELED;
  return write_in_place(path, collected, old_size);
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
std::expected<void, ToolError> write(std::string_view path, const Output& output) {
  refuse_writes_past_the_size_limit();
  const auto descriptor = open_descriptor(path);
  const int error =
      descriptor ? write_produced(*descriptor, output) : write_file(std::string(path), output);
  if (error != 0) return std::unexpected(ToolError{std::string(path), write_error_text(error)});
  return {};
}

}  // namespace

std::expected<void, ToolError> write_output(std::string_view path, const OutputProducer& produce) {
  return write(path, Output{.produce = produce});
}

std::expected<void, ToolError> write_output(std::string_view path, const FileHead& head,
                                            const OutputProducer& produce) {
  return write(path, Output{.head = &head, .produce = produce});
}

std::expected<void, ToolError> write_output(std::string_view path, std::string_view bytes) {
  return write_output(path, [bytes](const TextSink& sink) {
    sink(bytes);
    return true;
  });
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
