// A file mapped read-only into memory, for reading packages without copying them first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "quv_package/error.hpp"

namespace quv_package::python {

class MappedFile {
 public:
  // Fails with kind Io and the system's error when the file cannot be opened or mapped.
  [[nodiscard]] static std::expected<MappedFile, PackageError> open(
      const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }

 private:
  MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}

  void* address_ = nullptr;  // null for an empty file, which cannot be mapped
  std::size_t size_ = 0;
};

}  // namespace quv_package::python
