/*
 * Turns a path or "-" into either an InputFile holding a FileBuffer, or an InputStream descriptor
 * for sources read as they come. Path-based reads go through open_input, which claims standard
 * input through a process-wide flag, opens the input, and turns any library error into a ToolError
 * naming the input. An InputFile watches a non-empty mapping for truncation from construction
 * until destruction, and carries that duty across moves.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "truncation_guard.hpp"

namespace quvpkg {
namespace {

using quv_package::FileBuffer;

// Set once and never cleared, so "-" can be claimed only once in a run, by whichever opener comes
// first.
bool standard_input_taken = false;

// Errors without an errno go to file_error; ENOMEM gets its own short text instead of the
// system's.
ToolError read_error(std::string_view name, const quv_package::PackageError& error) {
  const std::error_code* code = error.io_error();
  if (code == nullptr) return file_error(name, error);
  return ToolError{std::string(name),
                   code->value() == ENOMEM ? "out of memory" : os_error_text(code->value())};
}

// Marks standard input as read; fails when another argument already read it.
std::expected<void, ToolError> take_standard_input() {
  if (standard_input_taken) {
    return std::unexpected(
        ToolError{"-", "standard input was already read for another argument", exit_usage});
  }
  standard_input_taken = true;
  return {};
}

bool streamed(int descriptor) {
  // A failing fstat counts as a stream, so the descriptor is read as it comes rather than refused.
  struct stat status {};
  return ::fstat(descriptor, &status) != 0 ||
         (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode));
}

// Opens `path` with `open_path`, or standard input with `open_descriptor` for "-".
template <class OpenPath, class OpenDescriptor>
std::expected<InputFile, ToolError> open_input(std::string_view path, const OpenPath& open_path,
                                               const OpenDescriptor& open_descriptor) {
  const bool standard_input = path == "-";
  if (standard_input) {
    // The claim comes before the open, so a failed open of standard input still uses up its one
    // claim.
    if (auto taken = take_standard_input(); !taken) return std::unexpected(taken.error());
  }
  auto file = standard_input ? open_descriptor(STDIN_FILENO) : open_path(std::string(path));
  if (!file) return std::unexpected(read_error(path, file.error()));
  return InputFile(std::move(*file), path);
}

}  // namespace

InputFile::InputFile(FileBuffer file, std::string_view name) : file_(std::move(file)) {
  // An empty or read-in buffer has no mapping to watch, so watched_ stays null and the destructor
  // does nothing.
  if (file_.mapped() && !file_.bytes().empty()) {
    watch_for_truncation(file_.bytes().data(), file_.bytes().size(), name);
    watched_ = file_.bytes().data();
  }
}

// The exchange leaves the source's watched_ null, so only the surviving object stops the watch.
InputFile::InputFile(InputFile&& other) noexcept
    : file_(std::move(other.file_)), watched_(std::exchange(other.watched_, nullptr)) {}

InputFile::~InputFile() {
  if (watched_ != nullptr) stop_watching_for_truncation(watched_);
}

void InputFile::map_all_pages() const {
  if (!file_.mapped() || file_.bytes().empty()) return;
  // A file that memory cannot hold whole would have its first pages dropped again before they
  // are read, and be read from the disk twice: it is left to fault in as it is read.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto memory_pages = ::sysconf(_SC_PHYS_PAGES);
  // With 4096-byte pages and 2,097,152 pages of memory, a file of 1,310,720 pages exceeds
  // 1,048,576 and is skipped.
  if (memory_pages <= 0 || size() / page > static_cast<std::uintptr_t>(memory_pages) / 2) return;
  // madvise needs a page-aligned start; rounding down widens the range to cover the first partial
  // page.
  const auto start = reinterpret_cast<std::uintptr_t>(data()) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data()) + size();
  // A file cut short meanwhile fails here without a signal; its reading then reports the cut.
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
}

InputStream::~InputStream() {
  if (owned_) ::close(descriptor_);
}

std::expected<std::optional<InputStream>, ToolError> open_input_stream(std::string_view path) {
  if (path == "-") {
    // Checked before the claim, so a regular file on standard input stays free for read_input to
    // claim.
    if (!streamed(STDIN_FILENO)) return std::nullopt;
    if (auto taken = take_standard_input(); !taken) return std::unexpected(taken.error());
    return InputStream(STDIN_FILENO, false);
  }
  const int descriptor = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return std::unexpected(ToolError{std::string(path), os_error_text(errno)});
  // Owned from here, so returning nothing for a regular file or folder closes the descriptor in
  // the destructor.
  InputStream stream(descriptor, true);
  if (!streamed(descriptor)) return std::nullopt;
  return stream;
}

std::expected<InputFile, ToolError> read_input(std::string_view path, Extent extent) {
  return open_input(
      path, [extent](const std::string& name) { return FileBuffer::open(name, extent); },
      [extent](int descriptor) { return FileBuffer::open(descriptor, extent); });
}

std::expected<InputFile, ToolError> read_input(int descriptor, std::string_view path,
                                               Extent extent) {
  // This overload claims nothing, not even when given STDIN_FILENO.
  auto file = FileBuffer::open(descriptor, extent);
  if (!file) return std::unexpected(read_error(path, file.error()));
  return InputFile(std::move(*file), path);
}

std::expected<InputFile, ToolError> read_input_range(std::string_view path, std::uint64_t offset,
                                                     std::uint64_t length) {
  return open_input(
      path,
      [offset, length](const std::string& name) {
        return FileBuffer::open_range(name, offset, length);
      },
      [offset, length](int descriptor) {
        return FileBuffer::open_range(descriptor, offset, length);
      });
}

}  // namespace quvpkg
