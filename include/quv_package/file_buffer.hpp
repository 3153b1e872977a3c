// FileBuffer: the bytes of a package, profile report or runtime output buffer file, for callers
// that open files by name or descriptor instead of holding the bytes already.
//
// - A regular file is mapped read-only: opening it costs the same for 1 KB and 1 GB, and only the
//   pages a reader touches are read from disk.
// - Anything else is read into memory, only as far as asked (`Extent`), so an endless source such
//   as /dev/zero or `yes` cannot exhaust memory: a pipe, a terminal, a device, standard input, a
//   file whose size says 0 although it holds bytes (/proc), and a file the system refuses to map
//   (/sys, some file systems).
// - A folder, a path that cannot be opened and a read that fails are refused with kind Io and the
//   system's error code ("Is a directory", "No such file or directory", "Permission denied");
//   memory running out while reading is Io with `std::errc::not_enough_memory`.
//
// Truncation under a mapping: when another process truncates a mapped file, reading a byte past
// its new end raises SIGBUS in the reading thread. The library installs no signal handler, so by
// default that ends the process. A program that must survive it either handles SIGBUS for the
// range of `bytes()` itself (quvpkg reports "the file was truncated while being read") or opens
// with `Mapping::never`, which reads even a regular file into memory.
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

  // Whether a regular file may be mapped. `never` reads it into memory instead, for a caller that
  // cannot survive the file being truncated under a mapping.
  enum class Mapping : std::uint8_t { when_possible, never };

  // The file `path`. Fails with kind Io as described above.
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

  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer();

  // The bytes held. They keep their address while the object lives, moves included.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
    return {base_ + offset_in_mapping_, size_};
  }
  // Whether `bytes()` lie in a mapping of the file (see truncation above), not in memory of ours.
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
