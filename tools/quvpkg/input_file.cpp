/*
 * Reads a path, or standard input for "-", into an InputBytes that either maps the file or owns a
 * heap block. read_with opens the path, and only one argument may use standard input.
 * read_open_file maps a regular file positioned at its start and reads anything else in chunks
 * through StreamBuffer. A WantedBytes callback tells the stream reader when enough has arrived.
 * Mappings are registered with the truncation watcher, which is told to stop before they are
 * unmapped.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "quv_package/stream_framing.hpp"
#include "truncation_guard.hpp"

namespace quvpkg {
namespace {

// Set by the first read of "-". A second read is refused, because the bytes already consumed
// cannot be read again.
bool standard_input_taken = false;

// 64 KiB, the smallest block a stream buffer grows to, and the first step of doubling when no
// total is known.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

// Given what a stream delivered so far, how many bytes it should deliver in all; nullopt to read
// it to its end.
using WantedBytes = std::function<std::optional<std::uint64_t>(std::span<const std::uint8_t>)>;

// ENOMEM gets its own wording; every other errno goes through os_error_text.
ToolError read_error(const std::string& name, int error) {
  return ToolError{name, error == ENOMEM ? "out of memory" : os_error_text(error)};
}

// What a stream delivered so far, in a block that grows without clearing its new bytes.
class StreamBuffer {
 public:
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {block_.get(), size_}; }
  [[nodiscard]] std::span<std::uint8_t> room() { return {block_.get() + size_, capacity_ - size_}; }
  void filled(std::size_t count) { size_ += count; }

  // Room for at least one more chunk: all of `total` at once where the size is known, falling
  // back to doubling when that much memory is not to be had (a table may announce more than it
  // holds).
  void make_room(std::optional<std::uint64_t> total) {
    // The buffer grows only when full, so reads fill the current block before any copy.
    if (size_ < capacity_) return;
    const std::size_t doubled = std::max(chunk_bytes, capacity_ * 2);
    // read_stream calls this only while the total exceeds what is held, so growing to the total
    // always leaves room.
    if (total) {
      try {
        grow_to(static_cast<std::size_t>(*total));
        return;
      } catch (const std::bad_alloc&) {
        // For example, with 64 KiB held and an announced total of 1 GiB that cannot be allocated,
        // this grows to min(128 KiB, 1 GiB) = 128 KiB, and later rounds keep trying the total
        // first.
        grow_to(static_cast<std::size_t>(std::min<std::uint64_t>(doubled, *total)));
        return;
      }
    }
    grow_to(doubled);
  }

  // The block passes to InputBytes with size_ as its length; spare capacity stays allocated but is
  // not exposed.
  [[nodiscard]] InputBytes release() && { return InputBytes(std::move(block_), size_); }

 private:
  void grow_to(std::size_t capacity) {
    // New bytes are left uninitialised. Only the first size_ bytes are copied, and bytes() never
    // shows more than were filled.
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::copy_n(block_.get(), size_, larger.get());
    block_ = std::move(larger);
    capacity_ = capacity;
  }

  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads `fd` until it ends or has delivered what `wanted` asks for.
std::expected<InputBytes, ToolError> read_stream(int fd, const std::string& name,
                                                 const WantedBytes& wanted) {
  StreamBuffer buffer;
  try {
    while (true) {
      // wanted sees everything read so far on every pass, so its answer can change as more bytes
      // arrive.
      const std::optional<std::uint64_t> total = wanted(buffer.bytes());
      const std::size_t have = buffer.bytes().size();
      if (total && have >= *total) break;
      buffer.make_room(total);
      auto room = buffer.room();
      // Each read is capped at what is still wanted, so the stream is not read past it. For
      // example, a total of 100 with 60 held reads at most 40 bytes.
      if (total)
        room = room.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), *total - have)));
      const ssize_t count = ::read(fd, room.data(), room.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return std::unexpected(read_error(name, errno));
      // If the stream ends before the total arrives, what was read is returned; the caller sees a
      // shorter buffer.
      if (count == 0) break;
      buffer.filled(static_cast<std::size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ToolError{name, "out of memory"});
  }
  return std::move(buffer).release();
}

std::expected<InputBytes, ToolError> map_file(int fd, const std::string& name, std::size_t size) {
  // mmap rejects a zero length, so an empty file yields an empty InputBytes instead.
  if (size == 0) return InputBytes();
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) return std::unexpected(read_error(name, errno));
  // A shrinking file would fault on access to the mapping, which is why it is registered with the
  // guard; the destructor unregisters it.
  watch_for_truncation(mapping, size, name);
  return InputBytes(mapping, size);
}

// A regular file read from its start is mapped; anything else is read as a stream.
std::expected<InputBytes, ToolError> read_open_file(int fd, const std::string& name,
                                                    const WantedBytes& wanted) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(read_error(name, errno));
  if (S_ISDIR(status.st_mode)) return std::unexpected(read_error(name, EISDIR));
  // The mapping always starts at offset 0, so a regular file already advanced (for example, a
  // partly read standard input) is read as a stream from where it stands. A mapped file ignores
  // wanted and is taken whole.
  if (S_ISREG(status.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
    return map_file(fd, name, static_cast<std::size_t>(status.st_size));
  }
  return read_stream(fd, name, wanted);
}

std::expected<InputBytes, ToolError> read_with(std::string_view path, const WantedBytes& wanted) {
  if (path == "-") {
    if (standard_input_taken) {
      return std::unexpected(
          ToolError{"-", "standard input was already read for another argument", exit_usage});
    }
    standard_input_taken = true;
    return read_open_file(STDIN_FILENO, "-", wanted);
  }
  const std::string name(path);
  // O_CLOEXEC keeps the descriptor from child processes, and O_NOCTTY stops a terminal from
  // becoming the controlling one.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(read_error(name, errno));
  auto bytes = read_open_file(fd, name, wanted);
  ::close(fd);
  return bytes;
}

}  // namespace

InputBytes::InputBytes(const void* mapping, std::size_t size)
    : mapping_(static_cast<const std::uint8_t*>(mapping)), mapping_size_(size) {}

InputBytes::InputBytes(InputBytes&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      buffer_(std::move(other.buffer_)),
      buffer_size_(std::exchange(other.buffer_size_, 0)) {}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
  if (this != &other) {
    // Moving the current contents into a local frees the old mapping or block when that local goes
    // out of scope, after other's are taken over.
    InputBytes old(std::move(*this));
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
    buffer_ = std::move(other.buffer_);
    buffer_size_ = std::exchange(other.buffer_size_, 0);
  }
  return *this;
}

InputBytes::~InputBytes() {
  // Moved-from and buffer-backed instances hold no mapping; a buffer is freed by its unique_ptr.
  if (mapping_ == nullptr) return;
  stop_watching_for_truncation(mapping_);
  ::munmap(const_cast<std::uint8_t*>(mapping_), mapping_size_);
}

std::expected<InputBytes, ToolError> read_input(std::string_view path, InputExtent extent) {
  if (extent == InputExtent::framed_message) {
    return read_with(path,
                     [](std::span<const std::uint8_t> so_far) -> std::optional<std::uint64_t> {
                       return quv_package::framed_bytes_wanted(so_far);
                     });
  }
  return read_with(path, [](std::span<const std::uint8_t>) -> std::optional<std::uint64_t> {
    return std::nullopt;
  });
}

std::expected<InputBytes, ToolError> read_input_prefix(std::string_view path, std::uint64_t limit) {
  // Streams stop after limit bytes, while a regular file read from its start is still mapped
  // whole.
  return read_with(path, [limit](std::span<const std::uint8_t>) { return limit; });
}

}  // namespace quvpkg
