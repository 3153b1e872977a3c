// Files the module reads: the one place where Python opens a file. A file is mapped read-only and
// its mapping registered with the fault guard, so a truncation under a live mapping becomes an
// error of the call that reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "fault_guard.hpp"
#include "quv_package/error.hpp"

namespace quv_package::python {

class MappedFile {
 public:
  // Fails with kind Io and the system's error when the file cannot be opened or mapped.
  [[nodiscard]] static std::expected<MappedFile, PackageError> open(
      const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        guard_(std::move(other.guard_)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }
  // Whether a read found the file truncated (see fault_guard.hpp).
  [[nodiscard]] bool truncated() const noexcept { return guard_ && guard_->truncated(); }

 private:
  MappedFile(void* address, std::size_t size)
      : address_(address), size_(size), guard_(std::make_unique<GuardedMapping>(address, size)) {}

  void* address_ = nullptr;  // null for an empty file, which cannot be mapped
  std::size_t size_ = 0;
  std::unique_ptr<GuardedMapping> guard_;
};

// Raises PackageError (kind Io, errno EIO, "the file was truncated while being read", the words of
// quvpkg) when a read found `file` truncated. Call with the GIL held, after the read.
void raise_if_truncated(const MappedFile& file);

}  // namespace quv_package::python
