// SHA-256 of a message's chunks on several threads, from memory or read from its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "quv_package/error.hpp"
#include "quv_package/package_trailer.hpp"

namespace quv_package::detail {

// Where the chunks' bytes come from.
struct ChunkSource {
  std::span<const std::uint8_t> message;  // its size always; its bytes when `file` is -1
  int file = -1;                          // read the bytes from here, at the same offsets
};

// Threads to hash `chunk_count` chunks with: `requested`, or one per core when 0, never more than
// there are chunks.
[[nodiscard]] unsigned hashing_threads(unsigned requested, std::size_t chunk_count) noexcept;

[[nodiscard]] Digest sha256(std::span<const std::uint8_t> bytes);

// Writes the digest of each chunk of `source` into `digests` (one per chunk). Fails with Io when
// the file cannot be read, and with "the file was truncated while being read"
// when the file ends before the message does.
[[nodiscard]] std::expected<void, PackageError> hash_chunks(const ChunkSource& source,
                                                            std::uint32_t chunk_size,
                                                            std::span<Digest> digests,
                                                            unsigned threads);

// The lowest chunk of `source` whose digest differs from its entry in `digests` (32 bytes per
// chunk, as a trailer holds them), or nothing when all match. Fails as `hash_chunks`.
[[nodiscard]] std::expected<std::optional<std::size_t>, PackageError> first_mismatched_chunk(
    const ChunkSource& source, std::uint32_t chunk_size, std::span<const std::uint8_t> digests,
    unsigned threads);

}  // namespace quv_package::detail
