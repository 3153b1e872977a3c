/*
 * Checks message chunks lazily against a trailer's digests: each call maps a byte range to chunk
 * indices, hashes the chunks not yet marked, compares each with its 32-byte entry and marks
 * matches in a shared atomic array, so later calls skip them.
 */
#include "integrity/chunk_check.hpp"

#include <cstring>

#include <fmt/format.h>

#include "integrity/chunk_hashing.hpp"

namespace quv_package::detail {

ChunkCheck::ChunkCheck(std::span<const std::uint8_t> package, const TrailerLayout& layout)
    : message_(package.first(layout.message_size)),
      digests_(layout.digests),
      chunk_size_(layout.chunk_size),
      checked_(std::make_unique<std::atomic<bool>[]>(layout.chunk_count)) {}

std::expected<void, PackageError> ChunkCheck::check(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return {};
  const auto offset = static_cast<std::size_t>(bytes.data() - message_.data());
  const std::size_t count = digests_.size() / 32;
  // With 4096-byte chunks, bytes at offset 5000 of size 4000 cover indices 1 to 2, since 8999 /
  // 4096 is 2.
  for (std::size_t index = offset / chunk_size_; index <= (offset + bytes.size() - 1) / chunk_size_;
       ++index) {
    if (checked_[index].load(std::memory_order_acquire)) continue;
    const Digest digest = sha256(chunk_bytes(message_, chunk_size_, index));
    if (std::memcmp(digest.data(), digests_.data() + 32 * index, 32) != 0) {
      return std::unexpected(PackageError::invalid(
          fmt::format("chunk {} of {} does not match its digest", index, count)));
    }
    checked_[index].store(true, std::memory_order_release);
  }
  return {};
}

}  // namespace quv_package::detail
