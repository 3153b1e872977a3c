// SHA-256 of a message's chunks on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quv_package/package_trailer.hpp"

namespace quv_package::detail {

// Threads to hash `chunk_count` chunks with: `requested`, or one per core when 0, never more than
// there are chunks.
[[nodiscard]] unsigned hashing_threads(unsigned requested, std::size_t chunk_count) noexcept;

[[nodiscard]] Digest sha256(std::span<const std::uint8_t> bytes);

// Writes the digest of each chunk of `message` into `digests` (one per chunk).
void hash_chunks(std::span<const std::uint8_t> message, std::uint32_t chunk_size,
                 std::span<Digest> digests, unsigned threads);

// The lowest chunk of `message` whose digest differs from its entry in `digests` (32 bytes per
// chunk, as a trailer holds them), or nothing when all match.
[[nodiscard]] std::optional<std::size_t> first_mismatched_chunk(
    std::span<const std::uint8_t> message, std::uint32_t chunk_size,
    std::span<const std::uint8_t> digests, unsigned threads);

}  // namespace quv_package::detail
