// FileBuffer: the bytes of a package, report or runtime output buffer file, mapped when the file
// is a regular one and read only as far as asked otherwise, so endless sources cannot exhaust
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "quv_package/error.hpp"

namespace quv_package {

class FileBuffer {
 public:
  // How far a file that is read, not mapped, is read. A mapped file always holds all its bytes.
  enum class Extent : std::uint8_t {
    framed_message,                // as far as the segment table at its start announces
    framed_message_and_next_byte,  // the same and one byte more, if there is one: whether
                                   // anything follows the message
    whole,                         // to its end
  };

  // Whether a regular file may be mapped. A mapped file costs the same to open at 1 KB and 1 GB,
  // and only the pages a reader touches are read. But when another process truncates it, reading
  // past the new end raises SIGBUS, for which the library installs no handler: a caller that must
  // survive that handles SIGBUS over `bytes()` itself (`zero_fill_cut_pages` lets its handler go
  // on) or opens with `never`, which reads even a regular file into memory.
  enum class Mapping : std::uint8_t { when_possible, never };

  // The file `path`: mapped when it is a regular file, otherwise (a pipe, terminal, device, a
  // /proc file whose size says 0, a /sys file that refuses a mapping) read as far as `extent` says.
  // Fails with kind Io and the system's error code for a folder, a path that cannot be opened or a
  // failing read ("Is a directory", "No such file or directory"), `std::errc::not_enough_memory`
  // when memory runs out while reading.
  [[nodiscard]] static std::expected<FileBuffer, PackageError> open(
      const std::filesystem::path& path, Extent extent = Extent::framed_message,
      Mapping mapping = Mapping::when_possible);

  // The file open as `descriptor` (standard input is 0), from its current position; the
  // descriptor is neither closed nor kept. A regular file at position 0 is mapped, anything else
  // is read and its position advances by what was read.
  [[nodiscard]] static std::expected<FileBuffer, PackageError> open(
      int descriptor, Extent extent = Extent::framed_message,
      Mapping mapping = Mapping::when_possible);

  // `length` bytes from byte `offset` of the file, or fewer where the file ends first. A regular
  // file is mapped whole; from anything else the bytes before `offset` are skipped by seeking
  // where the file can seek (a device without positions, such as /dev/zero, reads on as if it
  // had sought) and by reading and dropping them where it cannot (a pipe), so memory stays
  // within `length` plus a constant.
  [[nodiscard]] static std::expected<FileBuffer, PackageError> open_range(
      const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);
  [[nodiscard]] static std::expected<FileBuffer, PackageError> open_range(int descriptor,
                                                                          std::uint64_t offset,
                                                                          std::uint64_t length);

  // For a caller's SIGBUS handler: maps zero pages over the pages of `mapped` (the bytes of a
  // mapped FileBuffer) from the one holding `address` to its end, so that the faulting read, when
  // retried, sees zeros where the file was cut. One system call, no other memory touched. False
  // when `address` lies outside `mapped` or the system refuses.
  static bool zero_fill_cut_pages(std::span<const std::uint8_t> mapped,
                                  const void* address) noexcept;

  // Gives the memory that touched pages of a mapped file hold in this process back to the
  // system, for a caller done with the bytes; `bytes()` stay readable and read the file again
  // where touched. Nothing for a file read into memory. One system call.
  void release_pages() const noexcept;

  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer();

  // The bytes held. They keep their address while the object lives, moves included.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
    return {base_ + offset_in_mapping_, size_};
  }
  // Whether `bytes()` lie in a mapping of the file (see `Mapping`), not in memory of ours.
  [[nodiscard]] bool mapped() const noexcept { return file_mapped_; }
  // Where `bytes()` begin in the file: 0, or the offset asked of `open_range` (where the file
  // ends, when it ends before that offset).
  [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
  // How many bytes the file holds, where known: a mapped file's size, or the end of a file that
  // was read to its end (also one that ended before the bytes asked for). Empty for a file read
  // only in part, and for a device without positions that ended after a skip.
  [[nodiscard]] std::optional<std::uint64_t> file_size() const noexcept { return file_size_; }

 private:
  FileBuffer() = default;
  friend struct FileBufferAccess;  // the reading code in file_buffer.cpp

  const std::uint8_t* base_ = nullptr;  // start of the mapping (file or anonymous), or null
  std::size_t mapping_bytes_ = 0;
  std::size_t offset_in_mapping_ = 0;
  std::size_t size_ = 0;
  bool file_mapped_ = false;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> file_size_{};
};

}  // namespace quv_package
