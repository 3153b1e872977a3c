// Checking a verified trailer's chunks one at a time, as a view's copies first read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "integrity/trailer_layout.hpp"
#include "quv_package/error.hpp"

namespace quv_package::detail {

class ChunkCheck {
 public:
  // `package` holds the message and `layout`'s trailer (whose root and signatures were checked).
  ChunkCheck(std::span<const std::uint8_t> package, const TrailerLayout& layout);

  // Checks, once each, the chunks that `bytes` (inside the message) overlap. Fails with "chunk
  // {i} of {n} does not match its digest"; safe to call from several threads.
  [[nodiscard]] std::expected<void, PackageError> check(std::span<const std::uint8_t> bytes) const;

 private:
  std::span<const std::uint8_t> message_;
  std::span<const std::uint8_t> digests_;
  std::uint32_t chunk_size_;
  std::unique_ptr<std::atomic<bool>[]> checked_;
};

}  // namespace quv_package::detail
