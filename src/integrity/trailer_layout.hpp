// The trailer's bytes (docs/package-trailer.md), little-endian, right after the framed message:
// - header, 24 bytes: "QUVTRAIL", chunk size, chunk count, signature count, 0 (each 32 bits);
// - the chunk digests, 32 bytes each, then the root digest, 32 bytes;
// - the signatures, 96 bytes each: the key identifier, then the 64-byte signature;
// - footer, 32 bytes: message size and trailer size (64 bits each), version 1 and 0 (32 bits
//   each), "QUVTRAIL".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "quv_package/error.hpp"
#include "quv_package/package_trailer.hpp"

namespace quv_package::detail {

inline constexpr std::size_t trailer_header_bytes = 24;
inline constexpr std::size_t trailer_footer_bytes = 32;
inline constexpr std::size_t trailer_signature_bytes = 96;
inline constexpr std::uint32_t trailer_version = 1;

// A trailer found in a package, its parts still in the package's bytes.
struct TrailerLayout {
  std::uint64_t message_size = 0;
  std::uint32_t chunk_size = 0;
  std::uint32_t chunk_count = 0;
  std::span<const std::uint8_t> digests{};     // chunk_count × 32 bytes
  std::span<const std::uint8_t> root{};        // 32 bytes
  std::span<const std::uint8_t> signatures{};  // signature count × 96 bytes
};

// The trailer after the framed message at the start of `package`, its sizes checked against the
// message and the file, nothing hashed; nothing when no bytes follow the message.
[[nodiscard]] std::expected<std::optional<TrailerLayout>, PackageError> find_trailer(
    std::span<const std::uint8_t> package);
// The same when the message is known to take the first `message_size` bytes of `package`.
[[nodiscard]] std::expected<std::optional<TrailerLayout>, PackageError> find_trailer(
    std::span<const std::uint8_t> package, std::size_t message_size);

// `read_trailer` of `package` whose message takes its first `message_size` bytes.
[[nodiscard]] std::expected<std::optional<Trailer>, PackageError> read_trailer_after(
    std::span<const std::uint8_t> package, std::size_t message_size);

// The root digest over chunk digests laid out as a trailer holds them (32 bytes each).
[[nodiscard]] Digest root_of(std::uint64_t message_size, std::uint32_t chunk_size,
                             std::span<const std::uint8_t> digests);

// The bytes of chunk `index` of a message.
[[nodiscard]] std::span<const std::uint8_t> chunk_bytes(std::span<const std::uint8_t> message,
                                                        std::uint32_t chunk_size,
                                                        std::size_t index) noexcept;

}  // namespace quv_package::detail
