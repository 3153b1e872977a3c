// Opening files: regular files mapped, everything else read as far as asked into anonymous memory
// that grows without copying.
#include "quv_package/file_buffer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "wire/segment_table.hpp"

namespace quv_package {
namespace {

template <class T>
using Expected = std::expected<T, PackageError>;

constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

std::unexpected<PackageError> io_failure(int error) {
  return std::unexpected(PackageError::io(std::error_code(error, std::generic_category())));
}

std::size_t page_bytes() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// `bytes` rounded up to whole pages; nullopt when that does not fit the address space.
std::optional<std::size_t> whole_pages(std::uint64_t bytes) {
  const std::uint64_t page = page_bytes();
  if (bytes > std::numeric_limits<std::size_t>::max() - page) return std::nullopt;
  return static_cast<std::size_t>((bytes + page - 1) / page * page);
}

// What a stream delivered so far, in anonymous memory that the kernel commits page by page as it
// is written and moves instead of copying when it grows.
class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() {
    if (block_ != nullptr) ::munmap(block_, capacity_);
  }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {block_, size_}; }
  [[nodiscard]] std::span<std::uint8_t> room() { return {block_ + size_, capacity_ - size_}; }
  void filled(std::size_t count) { size_ += count; }

  // Room for at least one more byte: all of `total` at once where it is known, doubling where
  // that much address space is not to be had (a table may announce more than a stream holds).
  // Returns 0 or the errno of the failing allocation.
  [[nodiscard]] int make_room(std::optional<std::uint64_t> total) {
    if (size_ < capacity_) return 0;
    const std::uint64_t doubled =
        std::max<std::uint64_t>(chunk_bytes, std::uint64_t{capacity_} * 2);
    if (total && grow_to(*total) == 0) return 0;
    return grow_to(total ? std::min(doubled, *total) : doubled);
  }

  // Hands the memory over: start, mapping size and bytes held. Spare whole pages are returned.
  struct Block {
    std::uint8_t* start;
    std::size_t mapping_bytes;
    std::size_t size;
  };
  [[nodiscard]] Block release() && {
    const std::size_t used = whole_pages(size_).value_or(capacity_);
    if (used == 0 && block_ != nullptr) {
      ::munmap(block_, capacity_);
      block_ = nullptr;
      capacity_ = 0;
    } else if (used < capacity_) {
      ::munmap(block_ + used, capacity_ - used);
      capacity_ = used;
    }
    return {std::exchange(block_, nullptr), std::exchange(capacity_, 0), std::exchange(size_, 0)};
  }

 private:
  int grow_to(std::uint64_t wanted) {
    const auto capacity = whole_pages(wanted);
    if (!capacity) return ENOMEM;
    void* block = block_ == nullptr ? ::mmap(nullptr, *capacity, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                    : ::mremap(block_, capacity_, *capacity, MREMAP_MAYMOVE);
    if (block == MAP_FAILED) return errno;
    block_ = static_cast<std::uint8_t*>(block);
    capacity_ = *capacity;
    return 0;
  }

  std::uint8_t* block_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// How a read of a stream ended.
struct StreamRead {
  int error = 0;       // errno of a failing read or allocation, or 0
  bool ended = false;  // the stream ended (a read returned nothing)
};

// Reads `descriptor` into `buffer` until it ends or `buffer` holds `wanted(bytes so far)` bytes
// (nullopt: to its end).
template <class Wanted>
StreamRead read_stream(int descriptor, GrowingBuffer& buffer, const Wanted& wanted) {
  while (true) {
    const std::optional<std::uint64_t> total = wanted(buffer.bytes());
    const std::size_t have = buffer.bytes().size();
    if (total && have >= *total) return {};
    if (const int error = buffer.make_room(total); error != 0) return {.error = error};
    auto room = buffer.room();
    if (total)
      room =
          room.first(static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), *total - have)));
    const ssize_t count = ::read(descriptor, room.data(), room.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return {.error = errno};
    if (count == 0) return {.ended = true};
    buffer.filled(static_cast<std::size_t>(count));
  }
}

// Passes `count` bytes of `descriptor`: by seeking where it can seek, by reading and dropping them
// where it cannot.
struct Skip {
  int error = 0;
  std::uint64_t skipped = 0;  // fewer than asked when the stream ended first
  bool positions = true;      // positions mean something: false for a device such as /dev/zero
};
Skip skip_bytes(int descriptor, std::uint64_t count) {
  if (count == 0) return {};
  if (count <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    const off_t before = ::lseek(descriptor, 0, SEEK_CUR);
    const off_t after =
        before < 0 ? off_t{-1} : ::lseek(descriptor, static_cast<off_t>(count), SEEK_CUR);
    if (after >= 0) {
      const bool moved =
          static_cast<std::uint64_t>(after) - static_cast<std::uint64_t>(before) == count;
      return {.skipped = count, .positions = moved};
    }
  }
  std::array<std::uint8_t, chunk_bytes> dropped{};
  Skip skip;
  while (skip.skipped < count) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(dropped.size(), count - skip.skipped));
    const ssize_t read = ::read(descriptor, dropped.data(), wanted);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return {.error = errno, .skipped = skip.skipped};
    if (read == 0) break;
    skip.skipped += static_cast<std::uint64_t>(read);
  }
  return skip;
}

// An open descriptor's status; folders are refused.
Expected<struct stat> status_of(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return io_failure(errno);
  if (S_ISDIR(status.st_mode)) return io_failure(EISDIR);
  return status;
}

// A regular file with bytes, read from its start, is mapped whole; anything else, or a mapping
// the system refuses, is read. Nullopt means "read it"; running out of address space is an error.
Expected<std::optional<FileBuffer>> map_if_possible(int descriptor, const struct stat& status,
                                                    FileBuffer::Mapping mapping);

// The descriptor of `path`, closed when this object ends.
class OpenPath {
 public:
  explicit OpenPath(const std::filesystem::path& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  OpenPath(const OpenPath&) = delete;
  OpenPath& operator=(const OpenPath&) = delete;
  ~OpenPath() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

struct FileBufferAccess {
  static FileBuffer mapped(const void* start, std::size_t file_bytes) {
    FileBuffer buffer;
    buffer.base_ = static_cast<const std::uint8_t*>(start);
    buffer.mapping_bytes_ = file_bytes;
    buffer.size_ = file_bytes;
    buffer.file_mapped_ = true;
    buffer.file_size_ = file_bytes;
    return buffer;
  }

  static FileBuffer read(GrowingBuffer&& read, std::uint64_t offset,
                         std::optional<std::uint64_t> file_size) {
    const auto block = std::move(read).release();
    FileBuffer buffer;
    buffer.base_ = block.start;
    buffer.mapping_bytes_ = block.mapping_bytes;
    buffer.size_ = block.size;
    buffer.offset_ = offset;
    buffer.file_size_ = file_size;
    return buffer;
  }

  // `buffer`, a mapped file, narrowed to `length` bytes from `offset`.
  static FileBuffer narrowed(FileBuffer buffer, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t start = std::min<std::uint64_t>(offset, buffer.size_);
    buffer.offset_in_mapping_ = static_cast<std::size_t>(start);
    buffer.size_ = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size_ - start));
    buffer.offset_ = start;
    return buffer;
  }
};

namespace {

Expected<std::optional<FileBuffer>> map_if_possible(int descriptor, const struct stat& status,
                                                    FileBuffer::Mapping mapping) {
  if (mapping == FileBuffer::Mapping::never || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      ::lseek(descriptor, 0, SEEK_CUR) != 0) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* start = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (start == MAP_FAILED) {
    if (errno == ENOMEM) return io_failure(ENOMEM);
    return std::nullopt;  // /sys and some file systems refuse mappings; they can still be read
  }
  return FileBufferAccess::mapped(start, size);
}

Expected<FileBuffer> read_open(int descriptor, FileBuffer::Extent extent,
                               FileBuffer::Mapping mapping) {
  const auto status = status_of(descriptor);
  if (!status) return std::unexpected(status.error());
  auto mapped = map_if_possible(descriptor, *status, mapping);
  if (!mapped) return std::unexpected(mapped.error());
  if (*mapped) return std::move(**mapped);

  GrowingBuffer buffer;
  StreamRead read;
  if (extent == FileBuffer::Extent::whole) {
    read = read_stream(
        descriptor, buffer,
        [](std::span<const std::uint8_t>) -> std::optional<std::uint64_t> { return std::nullopt; });
  } else {
    // Whether the bytes read hold a whole message, as the last look at its table found.
    bool message_whole = false;
    read = read_stream(descriptor, buffer, [&message_whole](std::span<const std::uint8_t> so_far) {
      const auto need = wire::framing_need(so_far);
      message_whole = need.completes_message && so_far.size() >= need.bytes;
      return std::optional<std::uint64_t>(need.bytes);
    });
    // One byte more tells whether anything follows a complete message.
    if (read.error == 0 && !read.ended &&
        extent == FileBuffer::Extent::framed_message_and_next_byte && message_whole) {
      const std::uint64_t with_next = buffer.bytes().size() + 1;
      read =
          read_stream(descriptor, buffer,
                      [with_next](std::span<const std::uint8_t>) -> std::optional<std::uint64_t> {
                        return with_next;
                      });
    }
  }
  if (read.error != 0) return io_failure(read.error);
  const std::uint64_t held = buffer.bytes().size();
  return FileBufferAccess::read(std::move(buffer), 0,
                                read.ended ? std::optional<std::uint64_t>(held) : std::nullopt);
}

Expected<FileBuffer> read_open_range(int descriptor, std::uint64_t offset, std::uint64_t length) {
  const auto status = status_of(descriptor);
  if (!status) return std::unexpected(status.error());
  auto mapped = map_if_possible(descriptor, *status, FileBuffer::Mapping::when_possible);
  if (!mapped) return std::unexpected(mapped.error());
  if (*mapped) return FileBufferAccess::narrowed(std::move(**mapped), offset, length);

  const Skip skip = skip_bytes(descriptor, offset);
  if (skip.error != 0) return io_failure(skip.error);
  GrowingBuffer buffer;
  if (skip.skipped < offset) {
    return FileBufferAccess::read(std::move(buffer), skip.skipped, skip.skipped);
  }
  const StreamRead read = read_stream(descriptor, buffer, [length](std::span<const std::uint8_t>) {
    return std::optional<std::uint64_t>(length);
  });
  if (read.error != 0) return io_failure(read.error);
  const std::uint64_t end = offset + buffer.bytes().size();
  return FileBufferAccess::read(std::move(buffer), offset,
                                read.ended && skip.positions ? std::optional(end) : std::nullopt);
}

}  // namespace

Expected<FileBuffer> FileBuffer::open(const std::filesystem::path& path, Extent extent,
                                      Mapping mapping) {
  const OpenPath file(path);
  if (file.descriptor() < 0) return io_failure(errno);
  return read_open(file.descriptor(), extent, mapping);
}

Expected<FileBuffer> FileBuffer::open(int descriptor, Extent extent, Mapping mapping) {
  return read_open(descriptor, extent, mapping);
}

Expected<FileBuffer> FileBuffer::open_range(const std::filesystem::path& path, std::uint64_t offset,
                                            std::uint64_t length) {
  const OpenPath file(path);
  if (file.descriptor() < 0) return io_failure(errno);
  return read_open_range(file.descriptor(), offset, length);
}

Expected<FileBuffer> FileBuffer::open_range(int descriptor, std::uint64_t offset,
                                            std::uint64_t length) {
  return read_open_range(descriptor, offset, length);
}

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapping_bytes_(std::exchange(other.mapping_bytes_, 0)),
      offset_in_mapping_(std::exchange(other.offset_in_mapping_, 0)),
      size_(std::exchange(other.size_, 0)),
      file_mapped_(std::exchange(other.file_mapped_, false)),
      offset_(std::exchange(other.offset_, 0)),
      file_size_(std::exchange(other.file_size_, std::nullopt)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    FileBuffer old(std::move(*this));
    base_ = std::exchange(other.base_, nullptr);
    mapping_bytes_ = std::exchange(other.mapping_bytes_, 0);
    offset_in_mapping_ = std::exchange(other.offset_in_mapping_, 0);
    size_ = std::exchange(other.size_, 0);
    file_mapped_ = std::exchange(other.file_mapped_, false);
    offset_ = std::exchange(other.offset_, 0);
    file_size_ = std::exchange(other.file_size_, std::nullopt);
  }
  return *this;
}

bool FileBuffer::zero_fill_cut_pages(std::span<const std::uint8_t> mapped,
                                     const void* address) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped.data());
  const std::uintptr_t end = begin + mapped.size();
  if (at < begin || at >= end) return false;
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t page = at & ~(page_size - 1);
  // The rest of the mapping lies past the file's end too; one call replaces all of it.
  void* replaced = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return replaced != MAP_FAILED;
}

void FileBuffer::release_pages() const noexcept {
  // The mapping is private and never written: its pages come from the file again on the next read.
  if (file_mapped_ && base_ != nullptr) {
    ::madvise(const_cast<std::uint8_t*>(base_), mapping_bytes_, MADV_DONTNEED);
  }
}

FileBuffer::~FileBuffer() {
  if (base_ != nullptr) ::munmap(const_cast<std::uint8_t*>(base_), mapping_bytes_);
}

}  // namespace quv_package
