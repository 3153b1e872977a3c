// Integrity and signatures for packages: a trailer after the message holds SHA-256 digests of its
// fixed-size chunks, a root digest over them and zero or more Ed25519 signatures over the root.
// Readers ignore bytes after the message, so a sealed or signed package reads as before; the byte
// layout is in docs/package-trailer.md. Digests and signatures come from the platform's OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quv_package/error.hpp"

namespace quv_package {

// Every trailer's chunks are this long (the last may be shorter): a whole-device package of about
// 1 GB has about 940 of them, enough for every core, a tile image (at most 624 KiB) spans one or
// two, and their digests take 32 bytes per MiB (0.003 % of the package).
inline constexpr std::uint32_t trailer_chunk_size = 1U << 20;

using Digest = std::array<std::uint8_t, 32>;     // a SHA-256 digest
using KeyId = std::array<std::uint8_t, 32>;      // SHA-256 of a key's raw 32 bytes
using Signature = std::array<std::uint8_t, 64>;  // an Ed25519 signature

// Lowercase hexadecimal of a digest or key identifier, as the tool prints it.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// An Ed25519 public key: a loader's trusted key.
class PublicKey {
 public:
  // From PEM text ("-----BEGIN PUBLIC KEY-----", as `openssl pkey -pubout` writes). Fails with
  // Invalid: "the key is not in PEM form", "the key is a private key where a public key is
  // expected", "the key is of type RSA, not Ed25519".
  [[nodiscard]] static std::expected<PublicKey, PackageError> from_pem(
      std::span<const std::uint8_t> pem);
  // The same from the file `path` (kind Io when it cannot be read).
  [[nodiscard]] static std::expected<PublicKey, PackageError> load(
      const std::filesystem::path& path);
  // From the key's raw 32 bytes.
  [[nodiscard]] static PublicKey from_raw(const std::array<std::uint8_t, 32>& raw) {
    return PublicKey(raw);
  }

  [[nodiscard]] const std::array<std::uint8_t, 32>& raw() const noexcept { return raw_; }
  // SHA-256 of `raw()`: how a trailer names the key that made a signature.
  [[nodiscard]] KeyId key_id() const;
  // Whether `signature` is this key's Ed25519 signature of `message`.
  [[nodiscard]] bool verifies(std::span<const std::uint8_t> message,
                              const Signature& signature) const;

  bool operator==(const PublicKey&) const = default;

 private:
  explicit PublicKey(const std::array<std::uint8_t, 32>& raw) : raw_(raw) {}
  std::array<std::uint8_t, 32> raw_{};
};

// An Ed25519 private key: a compiler's signing key. Copies share the key.
class PrivateKey {
 public:
  // From PEM text ("-----BEGIN PRIVATE KEY-----", as `openssl genpkey -algorithm ed25519`
  // writes, unencrypted). Fails with Invalid: "the key is not in PEM form", "the key is a public
  // key where a private key is expected", "the key is encrypted; give it unencrypted", "the key is
  // of type RSA, not Ed25519".
  [[nodiscard]] static std::expected<PrivateKey, PackageError> from_pem(
      std::span<const std::uint8_t> pem);
  [[nodiscard]] static std::expected<PrivateKey, PackageError> load(
      const std::filesystem::path& path);

  [[nodiscard]] const PublicKey& public_key() const noexcept { return public_key_; }
  [[nodiscard]] Signature sign(std::span<const std::uint8_t> message) const;

  struct Handle;  // the platform's key

 private:
  PrivateKey(std::shared_ptr<const Handle> handle, PublicKey public_key)
      : handle_(std::move(handle)), public_key_(public_key) {}
  std::shared_ptr<const Handle> handle_;
  PublicKey public_key_;
};

struct TrailerSignature {
  KeyId key_id{};
  Signature signature{};  // over the trailer's root digest

  bool operator==(const TrailerSignature&) const = default;
};

// A trailer's contents. Written after the first `message_size` bytes of a package, it makes a
// sealed (no signatures) or signed package.
struct Trailer {
  std::uint64_t message_size = 0;
  std::uint32_t chunk_size = trailer_chunk_size;
  std::vector<Digest> chunk_digests{};
  Digest root{};  // see `trailer_root`
  std::vector<TrailerSignature> signatures{};

  bool operator==(const Trailer&) const = default;
};

// The root digest of a message of `message_size` bytes in chunks of `chunk_size` with these
// digests: SHA-256 of "QUVROOT1", the two sizes, the chunk count and the digests in order.
[[nodiscard]] Digest trailer_root(std::uint64_t message_size, std::uint32_t chunk_size,
                                  std::span<const Digest> chunk_digests);

// Bytes the trailer takes after the message, footer included.
[[nodiscard]] std::size_t trailer_bytes(const Trailer& trailer) noexcept;

// Appends the trailer's bytes to `sink`; the message's bytes must be there already.
void append_trailer(const Trailer& trailer, std::vector<std::uint8_t>& sink);

struct SealOptions {
  unsigned threads = 0;  // threads that hash; 0: one per core
  // A file open for reading that holds `package`'s bytes (the file it maps): the chunks are then
  // read from it into a buffer each thread reuses, about half the CPU of hashing through a mapping
  // that the kernel caches in small pages. -1: hashed from `package`.
  int source_file = -1;
};

// The trailer for the framed message at the start of `package`, its chunks hashed on every core
// (time: the message's size over the cores' hashing speed; memory: 32 bytes per chunk).
// Signatures of a trailer `package` already carries are kept when that trailer's root is the new
// one (they sign the same bytes); any other trailer is replaced. Fails with Capnp when no framed
// message starts `package`; with Io when `source_file` cannot be read, and
// Invalid "the file was truncated while being read" when `source_file` ends before the message.
[[nodiscard]] std::expected<Trailer, PackageError> seal(std::span<const std::uint8_t> package,
                                                        const SealOptions& options = {});

// `seal`, then `key`'s signature of the root added, replacing one the same key made before.
[[nodiscard]] std::expected<Trailer, PackageError> sign(std::span<const std::uint8_t> package,
                                                        const PrivateKey& key,
                                                        const SealOptions& options = {});

// The trailer `package` carries, read without hashing anything: nothing when only the message is
// there. Fails with the layout's messages of `verify`.
[[nodiscard]] std::expected<std::optional<Trailer>, PackageError> read_trailer(
    std::span<const std::uint8_t> package);

struct VerifyOptions {
  // Keys whose signature a package must carry (one is enough). Empty: the digests alone are
  // checked, as a check against corruption.
  std::vector<PublicKey> trusted_keys{};
  unsigned threads = 0;  // threads that hash; 0: one per core
  int source_file = -1;  // as `SealOptions::source_file`
  // For `PackageView::open` only: check now the trailer's layout, root and signatures, and each
  // chunk's digest when a copy of segment data (`tile_image`, `tile_image_into`,
  // `to_application`) first reads it, so a loader hashes only what it copies.
  bool chunks_as_copied = false;
};

// What `verify` found: the root, and the trusted keys whose signatures verify (empty when no keys
// were asked for).
struct VerifiedPackage {
  Digest root{};
  std::vector<KeyId> signers{};

  bool operator==(const VerifiedPackage&) const = default;
};

// Checks the trailer of `package` against its message and `options.trusted_keys`. Every signature
// by a trusted key must verify; signatures by other keys are not checked. Fails with Invalid:
// - "the package carries no trailer", "the bytes after the message are not a trailer", "the
//   trailer is cut short", "the trailer is followed by {n} bytes", "the trailer's footer does not
//   match its header", "the trailer's version {v} is not supported", "the trailer's chunk size is
//   0", "the trailer counts {n} chunks where the message has {m}";
// - "chunk {i} of {n} does not match its digest" (the lowest such chunk, counted from 0), "the
//   root digest does not match the chunk digests";
// - "the signature by key {hex} does not verify", "no signature by a trusted key";
// and with Capnp when no framed message starts `package`; as `seal` for `source_file`. Time: as
// `seal`; memory: none per chunk.
[[nodiscard]] std::expected<VerifiedPackage, PackageError> verify(
    std::span<const std::uint8_t> package, const VerifyOptions& options = {});

}  // namespace quv_package
