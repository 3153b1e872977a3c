// Reading an input file, or standard input for "-", through the library's FileBuffer.
//
// A regular file is memory-mapped: sized once, never copied, and only the pages a command touches
// are read; the mapping is watched for truncation. Pipes, terminals and devices are read into
// memory only as far as the command needs, so an endless source such as /dev/zero cannot exhaust
// memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quv_package/file_buffer.hpp"
#include "tool_error.hpp"

namespace quvpkg {

using Extent = quv_package::FileBuffer::Extent;

// The bytes of one input; they stay valid, at the same address, while the object lives, moves
// included. When another process truncates a mapped file under it, the tool ends with "the file
// was truncated while being read" and status 1 (see truncation_guard.hpp).
class InputFile {
 public:
  InputFile(quv_package::FileBuffer file, std::string_view name);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  [[nodiscard]] const quv_package::FileBuffer& file() const { return file_; }
  // Hands the buffer to an owner that lives no longer than this object (a reader beside it); the
  // bytes keep their address and stay watched until this object goes. This object then holds
  // no bytes.
  [[nodiscard]] quv_package::FileBuffer take_file() { return std::move(file_); }
  // For a command that reads every byte: maps every page of a mapped file in now, in one call,
  // instead of taking a page fault every few pages as its reading reaches them, unless the file
  // is over half the machine's memory. Advice only: nothing changes where the system declines.
  void map_all_pages() const;
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return file_.bytes(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes().data(); }
  [[nodiscard]] std::size_t size() const { return bytes().size(); }
  [[nodiscard]] const std::uint8_t* begin() const { return data(); }
  [[nodiscard]] const std::uint8_t* end() const { return data() + size(); }

 private:
  quv_package::FileBuffer file_;
  const void* watched_ = nullptr;  // the watched mapping's start
};

// The bytes of `path`, a stream read as far as `extent` says. Fails with the operating system's
// text ("no such file or directory", "is a directory"), "out of memory", or, for "-" a second time
// in one run, "standard input was already read for another argument".
[[nodiscard]] std::expected<InputFile, ToolError> read_input(std::string_view path,
                                                             Extent extent = Extent::whole);

// The bytes of the file open as `descriptor`, from its current position, read as `read_input`
// reads them; `path` names it in messages. The descriptor is neither closed nor kept.
[[nodiscard]] std::expected<InputFile, ToolError> read_input(int descriptor, std::string_view path,
                                                             Extent extent = Extent::whole);

// An input that is neither a regular file nor a folder, open to be read as it comes, by a reader
// that needs no more than what it has read so far.
class InputStream {
 public:
  InputStream(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
  InputStream(InputStream&& other) noexcept
      : descriptor_(other.descriptor_), owned_(std::exchange(other.owned_, false)) {}
  InputStream& operator=(InputStream&&) = delete;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  [[nodiscard]] int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
  bool owned_;
};

// `path` (standard input for "-") open as a stream; nothing when it is a regular file or a folder,
// which `read_input` maps or refuses. Fails as `read_input` does.
[[nodiscard]] std::expected<std::optional<InputStream>, ToolError> open_input_stream(
    std::string_view path);

// `length` bytes from byte `offset` of `path` (see `FileBuffer::open_range`).
[[nodiscard]] std::expected<InputFile, ToolError> read_input_range(std::string_view path,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t length);

}  // namespace quvpkg
