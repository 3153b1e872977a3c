// Finding, reading and writing a trailer's bytes.
#include "integrity/trailer_layout.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "integrity/chunk_hashing.hpp"
#include "quv_package/package_trailer.hpp"
#include "quv_package/stream_framing.hpp"

namespace quv_package {
namespace detail {
namespace {

// Opens the trailer's header and closes its footer.
constexpr std::string_view trailer_magic = "QUVTRAIL";
// Leads the bytes hashed for a root.
constexpr std::string_view root_domain = "QUVROOT1";

template <class T>
T load_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value = 0;
  // Reads from the highest byte down: bytes 01 02 at offset give 0x0201 for a uint16_t.
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | bytes[offset + i]);
  return value;
}

template <class T>
void store_le(std::vector<std::uint8_t>& sink, T value) {
  // Writes the lowest byte first, the order load_le reads back.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    sink.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

void append_bytes(std::vector<std::uint8_t>& sink, std::span<const std::uint8_t> bytes) {
  sink.insert(sink.end(), bytes.begin(), bytes.end());
}

void append_text(std::vector<std::uint8_t>& sink, std::string_view text) {
  sink.insert(sink.end(), text.begin(), text.end());
}

bool holds_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= trailer_magic.size() &&
         std::equal(trailer_magic.begin(), trailer_magic.end(), bytes.begin());
}

PackageError broken(std::string message) {
  return PackageError::invalid(std::move(message));
}

}  // namespace

// The last chunk may be short: a 10000-byte message in 4096-byte chunks gives chunk 2 as bytes
// 8192 to 9999, 1808 of them. index must lie within the chunk count, or first passes the end.
std::span<const std::uint8_t> chunk_bytes(std::span<const std::uint8_t> message,
                                          std::uint32_t chunk_size, std::size_t index) noexcept {
  const std::size_t first = index * chunk_size;
  return message.subspan(first, std::min<std::size_t>(chunk_size, message.size() - first));
}

std::expected<std::optional<TrailerLayout>, PackageError> find_trailer(
    std::span<const std::uint8_t> package) {
  const auto message_size = framed_message_size(package);
  if (!message_size) return std::unexpected(message_size.error());
  return find_trailer(package, *message_size);
}

// The trailer must fill everything after message_size exactly: header, 32 bytes per chunk digest,
// a 32-byte root, one entry per signature, then the footer. The returned spans point into package.
std::expected<std::optional<TrailerLayout>, PackageError> find_trailer(
    std::span<const std::uint8_t> package, std::size_t message_size) {
  const auto after = package.subspan(message_size);
  // Nothing after the message means an unsealed package, not an error.
  if (after.empty()) return std::nullopt;
  // A tail shorter than the magic that starts like it reads as a cut trailer rather than as
  // foreign bytes.
  if (after.size() < trailer_magic.size() &&
      std::equal(after.begin(), after.end(), trailer_magic.begin())) {
    return std::unexpected(broken("the trailer is cut short"));
  }
  if (!holds_magic(after))
    return std::unexpected(broken("the bytes after the message are not a trailer"));
  if (after.size() < trailer_header_bytes)
    return std::unexpected(broken("the trailer is cut short"));

  // Header fields after the 8-byte magic: chunk size at 8, chunk count at 12, signature count at
  // 16, and a zero word at 20.
  TrailerLayout layout{.message_size = message_size,
                       .chunk_size = load_le<std::uint32_t>(after, 8),
                       .chunk_count = load_le<std::uint32_t>(after, 12)};
  const auto signature_count = load_le<std::uint32_t>(after, 16);
  if (layout.chunk_size == 0) return std::unexpected(broken("the trailer's chunk size is 0"));
  // Ceiling division: message size 10000 with chunk size 4096 needs 3 chunks, and an empty message
  // needs 0.
  const std::uint64_t chunks = (message_size + layout.chunk_size - 1) / layout.chunk_size;
  if (layout.chunk_count != chunks) {
    return std::unexpected(broken(fmt::format(
        "the trailer counts {} chunks where the message has {}", layout.chunk_count, chunks)));
  }
  // 64-bit sizes: no count a header may hold overflows them.
  const std::uint64_t digest_bytes = std::uint64_t{layout.chunk_count} * 32;
  const std::uint64_t signature_bytes = std::uint64_t{signature_count} * trailer_signature_bytes;
  const std::uint64_t size =
      trailer_header_bytes + digest_bytes + 32 + signature_bytes + trailer_footer_bytes;
  // Shorter and longer tails fail separately, and the longer one names its surplus byte count.
  if (after.size() < size) return std::unexpected(broken("the trailer is cut short"));
  if (after.size() > size) {
    return std::unexpected(
        broken(fmt::format("the trailer is followed by {} bytes", after.size() - size)));
  }
  const auto footer = after.last(trailer_footer_bytes);
  // The footer repeats the message size at 0 and the trailer's total size at 8, holds the version
  // at 16 and a zero word at 20, and ends with the magic at 24. Both zero words must be 0.
  if (load_le<std::uint32_t>(after, 20) != 0 || load_le<std::uint64_t>(footer, 0) != message_size ||
      load_le<std::uint64_t>(footer, 8) != size || load_le<std::uint32_t>(footer, 20) != 0 ||
      !holds_magic(footer.subspan(24))) {
    return std::unexpected(broken("the trailer's footer does not match its header"));
  }
  if (const auto version = load_le<std::uint32_t>(footer, 16); version != trailer_version) {
    return std::unexpected(
        broken(fmt::format("the trailer's version {} is not supported", version)));
  }
  // These are spans into package, so the layout is valid only while package's bytes are.
  const auto body = after.subspan(trailer_header_bytes);
  layout.digests = body.first(static_cast<std::size_t>(digest_bytes));
  layout.root = body.subspan(layout.digests.size(), 32);
  layout.signatures =
      body.subspan(layout.digests.size() + 32, static_cast<std::size_t>(signature_bytes));
  return layout;
}

// Hashes the domain text, the message size (8 bytes), the chunk size and chunk count (4 bytes
// each), then the digests. The root therefore covers the sizes as well as each chunk's digest.
Digest root_of(std::uint64_t message_size, std::uint32_t chunk_size,
               std::span<const std::uint8_t> digests) {
  std::vector<std::uint8_t> input;
  input.reserve(root_domain.size() + 16 + digests.size());
  append_text(input, root_domain);
  store_le(input, message_size);
  store_le(input, chunk_size);
  store_le(input, static_cast<std::uint32_t>(digests.size() / 32));
  append_bytes(input, digests);
  return sha256(input);
}

}  // namespace detail

Digest trailer_root(std::uint64_t message_size, std::uint32_t chunk_size,
                    std::span<const Digest> chunk_digests) {
  // Reads the Digest array as one run of 32 bytes per digest, the same bytes find_trailer's
  // digests span holds.
  return detail::root_of(
      message_size, chunk_size,
      {reinterpret_cast<const std::uint8_t*>(chunk_digests.data()), 32 * chunk_digests.size()});
}

// Same sum find_trailer demands: with 2 chunks and 1 signature it is header + 64 + 32 + one
// signature entry + footer.
std::size_t trailer_bytes(const Trailer& trailer) noexcept {
  return detail::trailer_header_bytes + 32 * trailer.chunk_digests.size() + 32 +
         detail::trailer_signature_bytes * trailer.signatures.size() + detail::trailer_footer_bytes;
}

// Writes the layout find_trailer reads. The footer's size comes from trailer_bytes, so it matches
// the bytes written; counts are narrowed to 32 bits.
void append_trailer(const Trailer& trailer, std::vector<std::uint8_t>& sink) {
  using detail::store_le;
  sink.reserve(sink.size() + trailer_bytes(trailer));
  detail::append_text(sink, detail::trailer_magic);
  store_le(sink, trailer.chunk_size);
  store_le(sink, static_cast<std::uint32_t>(trailer.chunk_digests.size()));
  store_le(sink, static_cast<std::uint32_t>(trailer.signatures.size()));
  store_le(sink, std::uint32_t{0});
  for (const Digest& digest : trailer.chunk_digests) detail::append_bytes(sink, digest);
  detail::append_bytes(sink, trailer.root);
  for (const TrailerSignature& signature : trailer.signatures) {
    detail::append_bytes(sink, signature.key_id);
    detail::append_bytes(sink, signature.signature);
  }
  store_le(sink, trailer.message_size);
  store_le(sink, static_cast<std::uint64_t>(trailer_bytes(trailer)));
  store_le(sink, detail::trailer_version);
  store_le(sink, std::uint32_t{0});
  detail::append_text(sink, detail::trailer_magic);
}

std::expected<std::optional<Trailer>, PackageError> read_trailer(
    std::span<const std::uint8_t> package) {
  // The framing decides where the message ends, and so where a trailer may start.
  const auto message_size = framed_message_size(package);
  if (!message_size) return std::unexpected(message_size.error());
  return detail::read_trailer_after(package, *message_size);
}

namespace detail {

std::expected<std::optional<Trailer>, PackageError> read_trailer_after(
    std::span<const std::uint8_t> package, std::size_t message_size) {
  // Errors from find_trailer pass through; a package with no trailer gives nullopt.
  auto layout = find_trailer(package, message_size);
  if (!layout) return std::unexpected(std::move(layout).error());
  if (!*layout) return std::nullopt;
  const detail::TrailerLayout& found = **layout;
  Trailer trailer{.message_size = found.message_size, .chunk_size = found.chunk_size};
  trailer.chunk_digests.resize(found.chunk_count);
  // Copies the digest bytes into the owned vector of Digest, 32 bytes per entry, so the result
  // outlives package.
  std::memcpy(trailer.chunk_digests.data(), found.digests.data(), found.digests.size());
  std::ranges::copy(found.root, trailer.root.begin());
  trailer.signatures.resize(found.signatures.size() / trailer_signature_bytes);
  for (std::size_t i = 0; i < trailer.signatures.size(); ++i) {
    // Each entry is split into the key id (its first 32 bytes) and the signature (the rest).
    const auto entry =
        found.signatures.subspan(i * trailer_signature_bytes, trailer_signature_bytes);
    std::ranges::copy(entry.first(32), trailer.signatures[i].key_id.begin());
    std::ranges::copy(entry.subspan(32), trailer.signatures[i].signature.begin());
  }
  return trailer;
}

}  // namespace detail

}  // namespace quv_package
