// A block of fresh anonymous memory: it reads as zeros, and only the pages written to become
// resident, so a message can be laid out in it with room left for bytes that live elsewhere.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace quv_package::detail {

class ZeroedMemory {
 public:
  // Throws std::bad_alloc when the system has no room for `size` bytes of address space.
  explicit ZeroedMemory(std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* const block =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    block_ = static_cast<std::uint8_t*>(block);
  }
  ~ZeroedMemory() {
    if (block_ != nullptr) ::munmap(block_, size_);
  }
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  [[nodiscard]] std::span<std::uint8_t> bytes() const noexcept { return {block_, size_}; }

 private:
  std::uint8_t* block_ = nullptr;
  std::size_t size_;
};

}  // namespace quv_package::detail
