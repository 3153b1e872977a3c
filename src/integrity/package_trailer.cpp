// Sealing, signing and verifying: the trailer's digests against the message, its root against the
// digests, its signatures against the root; and reading a package once it is verified.
#include "quv_package/package_trailer.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "integrity/chunk_hashing.hpp"
#include "integrity/trailer_check.hpp"
#include "integrity/trailer_layout.hpp"
#include "quv_package/records.hpp"
#include "quv_package/stream_framing.hpp"

namespace quv_package {
namespace {

template <class T>
using Expected = std::expected<T, PackageError>;

// Each signature entry holds a 32-byte key id followed by the 64-byte signature, so entry i's
// signature starts 32 bytes into its slot.
Signature signature_at(std::span<const std::uint8_t> signatures, std::size_t index) {
  Signature signature{};
  std::ranges::copy(signatures.subspan(index * detail::trailer_signature_bytes + 32, 64),
                    signature.begin());
  return signature;
}

}  // namespace

// Digests every chunk of the framed message, from the span or from options.source_file when set,
// then the root over them. The framing's message size decides where the message ends, so a trailer
// already present is left out of the hashing.
Expected<Trailer> seal(std::span<const std::uint8_t> package, const SealOptions& options) {
  const auto message_size = framed_message_size(package);
  if (!message_size) return std::unexpected(message_size.error());
  const auto message = package.first(*message_size);
  Trailer trailer{.message_size = *message_size, .chunk_size = trailer_chunk_size};
  // Rounds up: a message of two and a half chunks gets three digests, the last over the shorter
  // tail.
  trailer.chunk_digests.resize((message.size() + trailer_chunk_size - 1) / trailer_chunk_size);
  const detail::ChunkSource source{.message = message, .file = options.source_file};
  if (auto hashed = detail::hash_chunks(
          source, trailer_chunk_size, trailer.chunk_digests,
          detail::hashing_threads(options.threads, trailer.chunk_digests.size()));
      !hashed) {
    return std::unexpected(std::move(hashed).error());
  }
  trailer.root = trailer_root(trailer.message_size, trailer.chunk_size, trailer.chunk_digests);
  // Signatures of the same root sign these very bytes; a damaged or other trailer is replaced.
  if (const auto carried = read_trailer(package);
      carried && *carried && (*carried)->root == trailer.root) {
    trailer.signatures = std::move((*carried)->signatures);
  }
  return trailer;
}

Expected<Trailer> sign(std::span<const std::uint8_t> package, const PrivateKey& key,
                       const SealOptions& options) {
  auto trailer = seal(package, options);
  if (!trailer) return trailer;
  const KeyId key_id = key.public_key().key_id();
  // Drops this key's earlier signature, so signing twice with one key leaves a single entry.
  std::erase_if(trailer->signatures,
                [&](const TrailerSignature& signature) { return signature.key_id == key_id; });
  trailer->signatures.push_back(
      TrailerSignature{.key_id = key_id, .signature = key.sign(trailer->root)});
  return trailer;
}

namespace detail {

// Checks the chunks (optionally), then the root, then the signatures; each step fails with its own
// message and stops the rest.
Expected<CheckedTrailer> check_trailer(std::span<const std::uint8_t> package,
                                       const VerifyOptions& options, bool chunks_now) {
  auto found = find_trailer(package);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::unexpected(PackageError::invalid("the package carries no trailer"));
  CheckedTrailer checked{.verified = {}, .layout = **found};
  const TrailerLayout& layout = checked.layout;
  // When false, the digests are taken as they stand here and are left for a view's ChunkCheck to
  // compare with the bytes later.
  if (chunks_now) {
    const ChunkSource source{.message = package.first(layout.message_size),
                             .file = options.source_file};
    const auto bad = first_mismatched_chunk(source, layout.chunk_size, layout.digests,
                                            hashing_threads(options.threads, layout.chunk_count));
    if (!bad) return std::unexpected(bad.error());
    if (*bad) {
      return std::unexpected(PackageError::invalid(
          fmt::format("chunk {} of {} does not match its digest", **bad, layout.chunk_count)));
    }
  }
  VerifiedPackage& verified = checked.verified;
  // The root is recomputed from the digest bytes and sizes, so a changed digest, size or chunk
  // count cannot keep the stored root.
  verified.root = root_of(layout.message_size, layout.chunk_size, layout.digests);
  if (!std::ranges::equal(verified.root, layout.root)) {
    return std::unexpected(
        PackageError::invalid("the root digest does not match the chunk digests"));
  }
  // With no trusted keys, signatures are not looked at and verified.signers stays empty.
  if (options.trusted_keys.empty()) return checked;
  const std::size_t count = layout.signatures.size() / trailer_signature_bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const auto key_id = layout.signatures.subspan(i * trailer_signature_bytes, 32);
    const auto trusted = std::ranges::find_if(options.trusted_keys, [&](const PublicKey& key) {
      return std::ranges::equal(key.key_id(), key_id);
    });
    // Signatures by keys not in trusted_keys are skipped, but one that fails under a trusted key
    // rejects the whole package even if others verify.
    if (trusted == options.trusted_keys.end()) continue;
    if (!trusted->verifies(verified.root, signature_at(layout.signatures, i))) {
      return std::unexpected(PackageError::invalid(
          fmt::format("the signature by key {} does not verify", to_hex(key_id))));
    }
    verified.signers.push_back(trusted->key_id());
  }
  // With trusted keys given, at least one of them must have signed.
  if (verified.signers.empty()) {
    return std::unexpected(PackageError::invalid("no signature by a trusted key"));
  }
  return checked;
}

}  // namespace detail

Expected<VerifiedPackage> verify(std::span<const std::uint8_t> package,
                                 const VerifyOptions& options) {
  // Digests of all chunks are checked at once here, before the root.
  auto checked = detail::check_trailer(package, options, true);
  if (!checked) return std::unexpected(std::move(checked).error());
  return std::move(checked->verified);
}

Expected<Application> Application::read(std::span<const std::uint8_t> source,
                                        const VerifyOptions& verification) {
  // The whole source is verified first, then parsed by the one-argument read.
  if (auto verified = verify(source, verification); !verified) {
    return std::unexpected(std::move(verified).error());
  }
  return read(source);
}

}  // namespace quv_package
