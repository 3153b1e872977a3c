// Reading an input file, or standard input for "-".
//
// A regular file is memory-mapped: sized once, never copied, and only the pages a command touches
// are read. Pipes, terminals and devices are read into one buffer, only as far as the command
// needs, so an endless source such as /dev/zero cannot exhaust memory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "tool_error.hpp"

namespace quvpkg {

// The bytes of one input; they stay valid while the object lives. When another process
// truncates a mapped file under it, the tool ends with "the file was truncated while being read"
// and status 1 (see truncation_guard.hpp).
class InputBytes {
 public:
  InputBytes() = default;
  InputBytes(const void* mapping, std::size_t size);
  InputBytes(std::unique_ptr<std::uint8_t[]> buffer, std::size_t size)
      : buffer_(std::move(buffer)), buffer_size_(size) {}
  InputBytes(InputBytes&& other) noexcept;
  InputBytes& operator=(InputBytes&& other) noexcept;
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  ~InputBytes();

  [[nodiscard]] const std::uint8_t* data() const {
    return mapping_ != nullptr ? mapping_ : buffer_.get();
  }
  [[nodiscard]] std::size_t size() const {
    return mapping_ != nullptr ? mapping_size_ : buffer_size_;
  }
  [[nodiscard]] const std::uint8_t* begin() const { return data(); }
  [[nodiscard]] const std::uint8_t* end() const { return data() + size(); }
  // A mapped file holds all its bytes; a stream may have been read only in part.
  [[nodiscard]] bool mapped() const { return mapping_ != nullptr; }

 private:
  const std::uint8_t* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_ = 0;
};

// How far a stream is read; a mapped file is always mapped whole.
enum class InputExtent {
  whole,           // to its end
  framed_message,  // as far as the segment table at its start announces
};

// The bytes of `path`. Fails with the operating system's text ("no such file or directory"),
// "out of memory", or, for "-" a second time in one run, "standard input was already read for
// another argument".
[[nodiscard]] std::expected<InputBytes, ToolError> read_input(
    std::string_view path, InputExtent extent = InputExtent::whole);

// At most `limit` bytes of a stream; a regular file is mapped whole.
[[nodiscard]] std::expected<InputBytes, ToolError> read_input_prefix(std::string_view path,
                                                                     std::uint64_t limit);

}  // namespace quvpkg
