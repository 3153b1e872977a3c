// Sealing, signing and verifying: what readers still read, what verify accepts, and every refusal
// with its exact message.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "integrity/chunk_hashing.hpp"
#include "quv_package/format.hpp"
#include "quv_package/package_trailer.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"
#include "support/fixtures.hpp"
#include "support/sample.hpp"
#include "support/test_keys.hpp"

namespace quv_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::pem_bytes;

// Parses one of the PEM fixture keys; value() on a failed parse ends the test at this call instead
// of handing back a key.
PrivateKey private_key(std::string_view pem) {
  return PrivateKey::from_pem(pem_bytes(pem)).value();
}
// Public-key counterpart of private_key, with the same value() behaviour on a key that does not
// parse.
PublicKey public_key(std::string_view pem) {
  return PublicKey::from_pem(pem_bytes(pem)).value();
}

// `package`'s message followed by `trailer`.
Bytes with_trailer(const Bytes& package, const Trailer& trailer) {
  // Keeps only the first trailer.message_size bytes, so any trailer that `package` already carries
  // is dropped and the new one takes its place; message_size must not exceed package.size(), or
  // the iterator runs past the end.
  Bytes bytes(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(trailer.message_size));
  append_trailer(trailer, bytes);
  return bytes;
}

// Signs the whole of `package`, including any trailer it already has, so a second key adds a
// signature to the ones already there; the message is then cut out again and the new trailer is
// appended.
Bytes signed_by(const Bytes& package, std::string_view key) {
  return with_trailer(package, sign(package, private_key(key)).value());
}

// A trailer with chunks of `chunk_size` bytes, so that a small package has many.
Trailer small_chunk_trailer(const Bytes& message, std::uint32_t chunk_size) {
  // The digests carry no signatures, so verify accepts this trailer only when no trusted keys are
  // asked for.
  Trailer trailer{.message_size = message.size(), .chunk_size = chunk_size};
  // Ceiling division gives one digest per started chunk, e.g. a 1000-byte message in 64-byte
  // chunks needs (1000 + 63) / 64 = 16 digests, the last covering 40 bytes.
  trailer.chunk_digests.resize((message.size() + chunk_size - 1) / chunk_size);
  // Hashes with 2 threads into the digests sized above; EXPECT_TRUE records a failure but still
  // returns the trailer.
  EXPECT_TRUE(detail::hash_chunks({.message = message}, chunk_size, trailer.chunk_digests, 2));
  // The root is derived from the size, chunk size and digests, so verify's root check passes only
  // if all three match what is stored here.
  trailer.root = trailer_root(trailer.message_size, chunk_size, trailer.chunk_digests);
  return trailer;
}

// A package whose tiles' data spread over several 64-byte chunks.
Application spread_package() {
  // Tile 1 copies tile 0's fields, so the only differences are the tile number and its 512 data
  // bytes.
  Application application = testing_support::sample();
  TileImage second = application.tiles[0];
  second.physical_tile = 1;
  // 512 bytes span 8 chunks of 64, so damage in this segment lands in a chunk that no other tile
  // shares.
  second.segments[0].data.assign(512, 0x5a);
  // Memory size is raised together with the data, because segment data longer than its memory is
  // refused.
  second.segments[0].memory_size = 512;
  application.tiles.push_back(second);
  return application;
}

// A trailer must be invisible to every reader: both Application::read and PackageView see only the
// message in front of it.
TEST(package_trailer, readers_read_a_signed_package_as_the_message_alone) {
  const Bytes package = testing_support::written(testing_support::full_package());
  const Bytes signed_package = signed_by(package, testing_support::signing_key_a);
  // Guards that signing really appended bytes, so the equalities below compare a signed package
  // with an unsigned one.
  ASSERT_GT(signed_package.size(), package.size());
  EXPECT_EQ(Application::read(signed_package).value(), Application::read(package).value());
  const auto view = PackageView::open(signed_package);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->to_application(), Application::read(package).value());
  // The view reports where the message ends, which is the unsigned package's full length.
  EXPECT_EQ(view->message_size(), package.size());
}

// A view reads the trailer after its message as `read_trailer` reads the whole bytes, damaged or
// not, and bytes shorter than its message are read afresh.
TEST(package_trailer, a_view_reads_the_trailer_as_read_trailer_does) {
  const Bytes package = testing_support::written(testing_support::sample());
  const Bytes signed_package = signed_by(package, testing_support::signing_key_a);
  const std::size_t message = package.size();
  // Covers no trailer, a valid trailer, a truncated trailer and bytes that are not a trailer at
  // all, so both the value and the error paths are compared.
  const std::vector<std::pair<std::string, Bytes>> cases{
      {"no trailer", package},
      {"signed", signed_package},
      {"cut short", Bytes(signed_package.begin(), signed_package.end() - 1)},
      {"other bytes after the message",
       [&] {
         Bytes bytes = signed_package;
         bytes[message] = 'X';
         return bytes;
       }()},
  };
  // Compares either the parsed values or the error messages; an ASSERT inside the lambda leaves
  // only the lambda, so the remaining checks in the loop still run.
  const auto same = [](const auto& got, const auto& wanted) {
    ASSERT_EQ(got.has_value(), wanted.has_value());
    if (wanted) {
      EXPECT_EQ(*got, *wanted);
    } else {
      EXPECT_EQ(got.error().message(), wanted.error().message());
    }
  };
  // Each case opens a view on its own bytes, so the view's message size is the same in every case.
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    const auto view = PackageView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error().message();
    same(view->trailer(bytes), read_trailer(bytes));
    // A span 8 bytes shorter than the view's message: the view must not rely on its own message
    // size for it, but give read_trailer's answer for these bytes.
    const auto shorter = std::span<const std::uint8_t>(bytes).first(message - 8);
    same(view->trailer(shorter), read_trailer(shorter));
  }
  // Without this the comparisons could all be of "no trailer" results and still pass.
  ASSERT_TRUE(read_trailer(signed_package).value().has_value());
}

// Signers are reported by key identifier, and only for keys the caller trusts.
TEST(package_trailer, verify_names_the_trusted_keys_that_signed) {
  const Bytes package = testing_support::written(testing_support::sample());
  const PublicKey a = public_key(testing_support::public_key_a);
  const PublicKey b = public_key(testing_support::public_key_b);
  // Confirms the fixture public key a is the one derived from signing key a, so the key ids
  // compared below belong to the same pair.
  EXPECT_EQ(a.key_id(), private_key(testing_support::signing_key_a).public_key().key_id());

  const Bytes sealed = with_trailer(package, seal(package).value());
  // With no trusted keys asked for, a sealed package passes on its digests alone and names no
  // signers.
  EXPECT_TRUE(verify(sealed).value().signers.empty());  // digests only
  EXPECT_EQ(verify(sealed, {.trusted_keys = {a}}).error().message(),
            "no signature by a trusted key");

  const Bytes by_a = signed_by(sealed, testing_support::signing_key_a);
  // Trusting more keys than signed still reports only the one that did sign.
  EXPECT_EQ(verify(by_a, {.trusted_keys = {a, b}}).value().signers, std::vector{a.key_id()});
  EXPECT_EQ(verify(by_a, {.trusted_keys = {b}}).error().message(), "no signature by a trusted key");

  // A second key adds a signature; the first key signing again replaces its own.
  const Bytes by_both = signed_by(by_a, testing_support::signing_key_b);
  // Signers are listed in the order the signatures were added: a first, then b.
  EXPECT_EQ(verify(by_both, {.trusted_keys = {a, b}}).value().signers,
            (std::vector{a.key_id(), b.key_id()}));
  // Key a signs again; the count of 2 shows that its old signature was replaced, not added to.
  const Bytes again = signed_by(by_both, testing_support::signing_key_a);
  EXPECT_EQ(read_trailer(again).value()->signatures.size(), 2U);
  // Trusting only b reports b alone, even though a's signature was replaced after b's was added.
  // The size check below follows the layout: a 24-byte header, one 32-byte chunk digest, the
  // 32-byte root, two 96-byte signatures and a 32-byte footer.
  EXPECT_EQ(verify(again, {.trusted_keys = {b}}).value().signers, std::vector{b.key_id()});
  // Sealing keeps signatures of the same bytes.
  EXPECT_EQ(seal(again).value(), read_trailer(again).value().value());

  // The trailer is a small share of any package.
  EXPECT_EQ(again.size() - package.size(), std::size_t{24 + 32 + 32 + 2 * 96 + 32});
}

// Signatures belong to the exact message bytes, so neither carrying an old trailer over to a new
// message nor resealing it keeps them.
TEST(package_trailer, a_changed_message_drops_the_old_signatures) {
  const Bytes package = testing_support::written(testing_support::sample());
  const Bytes by_a = signed_by(package, testing_support::signing_key_a);
  Application edited = testing_support::sample();
  edited.compiler_version = "edited";
  // Changing the compiler version changes the message bytes, and with them the chunk digests and
  // the root.
  Bytes repacked = testing_support::written(edited);
  const Trailer old = read_trailer(by_a).value().value();
  // The new message followed by the old trailer's bytes, copied verbatim from where the old
  // message ended.
  Bytes carried = repacked;
  carried.insert(carried.end(), by_a.begin() + static_cast<std::ptrdiff_t>(package.size()),
                 by_a.end());
  // The old trailer does not fit the new message, and sealing again does not keep its signature.
  EXPECT_FALSE(verify(carried, {.trusted_keys = {public_key(testing_support::public_key_a)}}));
  const Trailer resealed = seal(repacked).value();
  // Resealing computes fresh digests and keeps no signature, because the old ones were made over
  // other bytes.
  EXPECT_TRUE(resealed.signatures.empty());
  // The root differs because it is derived from the changed digests.
  EXPECT_NE(resealed.root, old.root);
}

// One corruption: `apply` edits a copy of the signed bytes, given where the message ends, and
// `message` is the exact sentence that verify, the reader and the view must all refuse with.
struct Damage {
  std::string name;
  std::function<void(Bytes& bytes, std::size_t message_size)> apply;
  std::string message;
};

// Writes the four bytes of `value` in host byte order at `offset`, with no bounds check; the
// caller keeps offset + 4 within the bytes.
void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Every damage must be refused by verify, by Application::read and by PackageView::open alike,
// each with the same sentence.
TEST(package_trailer, verify_refuses_every_damage_with_its_sentence) {
  const Bytes package = testing_support::written(testing_support::sample());
  const Bytes signed_package = signed_by(package, testing_support::signing_key_a);
  const PublicKey a = public_key(testing_support::public_key_a);
  const std::string key_hex = to_hex(a.key_id());
  // The offsets follow the layout the expected sentences bear out: past the message, the chunk
  // size is at 8, the chunk count at 12 and the signature count at 16, inside a 24-byte header.
  // The sample message is a single chunk, so one 32-byte digest and the 32-byte root come before
  // the first signature, whose key identifier is at 24 + 64. The version sits 16 bytes before the
  // end, within the 32-byte footer. Flipping the key identifier leaves a signature by an untrusted
  // key, which is refused as no trusted signature, not as a bad signature.
  const std::vector<Damage> cases{
      {"no trailer", [](Bytes& b, std::size_t m) { b.resize(m); },
       "the package carries no trailer"},
      {"last byte cut", [](Bytes& b, std::size_t) { b.pop_back(); }, "the trailer is cut short"},
      {"cut inside the magic", [](Bytes& b, std::size_t m) { b.resize(m + 3); },
       "the trailer is cut short"},
      {"cut inside the header", [](Bytes& b, std::size_t m) { b.resize(m + 20); },
       "the trailer is cut short"},
      {"bytes after the footer", [](Bytes& b, std::size_t) { b.resize(b.size() + 12); },
       "the trailer is followed by 12 bytes"},
      {"other bytes after the message", [](Bytes& b, std::size_t m) { b[m] = 'X'; },
       "the bytes after the message are not a trailer"},
      {"billions of chunks", [](Bytes& b, std::size_t m) { put_u32(b, m + 12, 4'000'000'000U); },
       "the trailer counts 4000000000 chunks where the message has 1"},
      {"billions of signatures",
       [](Bytes& b, std::size_t m) { put_u32(b, m + 16, 4'000'000'000U); },
       "the trailer is cut short"},
      {"chunk size 0", [](Bytes& b, std::size_t m) { put_u32(b, m + 8, 0); },
       "the trailer's chunk size is 0"},
      {"other chunk size", [](Bytes& b, std::size_t m) { put_u32(b, m + 8, 4096); },
       "the root digest does not match the chunk digests"},
      {"version 2", [](Bytes& b, std::size_t) { put_u32(b, b.size() - 16, 2); },
       "the trailer's version 2 is not supported"},
      {"footer's message size", [](Bytes& b, std::size_t) { b[b.size() - 32] ^= 8; },
       "the trailer's footer does not match its header"},
      {"message byte", [](Bytes& b, std::size_t m) { b[m - 1] ^= 1; },
       "chunk 0 of 1 does not match its digest"},
      {"stored root", [](Bytes& b, std::size_t m) { b[m + 24 + 32] ^= 1; },
       "the root digest does not match the chunk digests"},
      {"signature byte", [](Bytes& b, std::size_t m) { b[m + 24 + 64 + 40] ^= 1; },
       "the signature by key " + key_hex + " does not verify"},
      {"key identifier", [](Bytes& b, std::size_t m) { b[m + 24 + 64] ^= 1; },
       "no signature by a trusted key"},
  };
  // Each case damages a fresh copy, so earlier damage never carries over into the next case.
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.name);
    Bytes bytes = signed_package;
    damage.apply(bytes, package.size());
    const auto verified = verify(bytes, {.trusted_keys = {a}});
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(), damage.message);
    // A loader asking for verification gets no record either.
    EXPECT_EQ(Application::read(bytes, {.trusted_keys = {a}}).error().message(), damage.message);
    EXPECT_EQ(PackageView::open(bytes, {.trusted_keys = {a}}).error().message(), damage.message);
  }
}

// Several damaged chunks report the lowest one, however many threads are hashing.
TEST(package_trailer, names_the_lowest_chunk_that_does_not_match) {
  const Bytes package = testing_support::written(spread_package());
  Bytes bytes = with_trailer(package, small_chunk_trailer(package, 16));
  // The same ceiling division that sized the digests gives the total that the sentence names.
  const std::size_t chunks = (package.size() + 15) / 16;
  // Byte 17 * 16 + 3 = 275 falls in chunk 17 and byte 30 * 16 = 480 in chunk 30; only 17 may be
  // named.
  bytes[17 * 16 + 3] ^= 0x40;
  bytes[30 * 16] ^= 0x40;
  // Checking 1, 2 and 7 threads shows that the result does not depend on how the chunks are split
  // between workers.
  for (const unsigned threads : {1U, 2U, 7U}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(verify(bytes, {.threads = threads}).error().message(),
              "chunk 17 of " + std::to_string(chunks) + " does not match its digest");
  }
}

// A memory file holding `bytes`.
int memory_file(const Bytes& bytes) {
  // An anonymous in-memory file, closed on exec; write leaves the file offset at the end, so later
  // edits use pwrite and ftruncate at explicit offsets.
  const int fd = ::memfd_create("package", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

// Chunks read from the package's file are hashed as the mapped bytes are, and refused when the
// file's bytes differ or end early: the file is what is hashed.
TEST(package_trailer, chunks_read_from_the_file_hash_as_from_memory) {
  const Bytes package = testing_support::written(spread_package());
  const Bytes signed_package = signed_by(package, testing_support::signing_key_a);
  // The file holds the same signed bytes as the in-memory vector, so any later difference comes
  // only from editing the file.
  const int fd = memory_file(signed_package);
  // Reading chunks from the file with 3 threads yields the same trailer as hashing the in-memory
  // bytes.
  EXPECT_EQ(seal(signed_package, {.threads = 3, .source_file = fd}).value(),
            seal(signed_package).value());
  const VerifyOptions trusted{.trusted_keys = {public_key(testing_support::public_key_a)},
                              .source_file = fd};
  ASSERT_TRUE(verify(signed_package, trusted));

  // Only the file is changed; signed_package stays intact, so the refusal below shows the chunks
  // are hashed from the file, not from the bytes passed in.
  const std::uint8_t changed = signed_package[3] ^ 1;
  ASSERT_EQ(::pwrite(fd, &changed, 1, 3), 1);
  EXPECT_EQ(verify(signed_package, trusted).error().message(),
            "chunk 0 of 1 does not match its digest");
  // The file now ends one byte before the message does; both seal and verify report the truncation
  // instead of hashing fewer bytes.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(package.size() - 1)), 0);
  EXPECT_EQ(seal(signed_package, {.source_file = fd}).error().message(),
            "the file was truncated while being read");
  EXPECT_EQ(verify(signed_package, trusted).error().message(),
            "the file was truncated while being read");
  ::close(fd);
}

// With chunks_as_copied, opening skips chunk checks, and each copy checks the chunks it reads
// from.
TEST(package_trailer, a_view_checks_the_chunks_it_copies) {
  const Bytes package = testing_support::written(spread_package());
  // 64-byte chunks put tile 1's 512 bytes across several chunks apart from tile 0's.
  const Trailer trailer = small_chunk_trailer(package, 64);
  Bytes bytes = with_trailer(package, trailer);
  const auto clean =
      PackageView::open(std::span<const std::uint8_t>(bytes), {.chunks_as_copied = true});
  ASSERT_TRUE(clean) << clean.error();
  // Damage the data of tile 1 after the trailer was written: opening checks no chunk.
  const SegmentView& damaged = clean->tiles()[1].segments[0];
  // 100 bytes into tile 1's 512-byte segment, so the damaged chunk belongs to tile 1 alone.
  const auto offset = static_cast<std::size_t>(damaged.data.data() - bytes.data()) + 100;
  bytes[offset] ^= 1;
  // Opening again still succeeds on the damaged bytes, since no chunk is hashed on open.
  const auto view =
      PackageView::open(std::span<const std::uint8_t>(bytes), {.chunks_as_copied = true});
  ASSERT_TRUE(view) << view.error();
  Bytes image(tile_memory_size);
  // Tile 0's chunks are untouched, so copying it still succeeds.
  EXPECT_TRUE(view->tile_image_into(0, image));
  // The damaged chunk is offset / 64, e.g. an offset of 1000 would name chunk 15, out of the
  // trailer's total digest count.
  const std::string expected = "chunk " + std::to_string(offset / 64) + " of " +
                               std::to_string(trailer.chunk_digests.size()) +
                               " does not match its digest";
  EXPECT_EQ(view->tile_image_into(1, image).error().message(), expected);
  EXPECT_EQ(view->tile_image(1).error().message(), expected);
  // Default options check every chunk on open, so the same damage is refused up front with the
  // same sentence.
  EXPECT_EQ(
      PackageView::open(std::span<const std::uint8_t>(bytes), VerifyOptions{}).error().message(),
      expected);
}

// Each bad key is refused by the parser for the kind of key requested, with a sentence giving the
// reason.
TEST(package_trailer, keys_refused_with_their_reason) {
  struct Case {
    std::string_view pem;
    bool want_private;
    std::string message;
  };
  const std::vector<Case> cases{
      {"not a key at all\n", false, "the key is not in PEM form"},
      {"", true, "the key is not in PEM form"},
      {testing_support::signing_key_a, false,
       "the key is a private key where a public key is expected"},
      {testing_support::public_key_a, true,
       "the key is a public key where a private key is expected"},
      {testing_support::ec_public_key, false, "the key is of type EC, not Ed25519"},
      {testing_support::encrypted_key, true, "the key is encrypted; give it unencrypted"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false,
       "the PEM block 'PUBLIC KEY' is not a key"},
  };
  // Tracing by the expected sentence identifies the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // want_private picks the parser, so the same PEM can be refused as the wrong kind of key.
    const auto error = c.want_private ? PrivateKey::from_pem(pem_bytes(c.pem)).error()
                                      : PublicKey::from_pem(pem_bytes(c.pem)).error();
    EXPECT_EQ(error.message(), c.message);
  }
}

// Any one byte changed anywhere in a signed package, message, trailer or footer, is refused.
TEST(package_trailer, every_single_byte_mutation_is_refused) {
  const Bytes package = testing_support::written(testing_support::full_package());
  const Bytes signed_package = signed_by(package, testing_support::signing_key_a);
  const VerifyOptions options{.trusted_keys = {public_key(testing_support::public_key_a)}};
  ASSERT_TRUE(verify(signed_package, options));
  // A fixed seed makes the 3000 positions and changes repeat on every run, so a failure can be
  // reproduced from its printed byte.
  std::mt19937_64 random(27);
  std::uniform_int_distribution<std::size_t> position(0, signed_package.size() - 1);
  // XOR with 1 to 255 always changes the byte; 0 would leave it as it was.
  std::uniform_int_distribution<int> change(1, 255);
  std::size_t in_trailer = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes = signed_package;
    const std::size_t at = position(random);
    bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ change(random));
    // Counts mutations that landed past the message, in the trailer or footer.
    if (at >= package.size()) ++in_trailer;
    // Stops at the first accepted mutation and prints its position.
    ASSERT_FALSE(verify(bytes, options)) << "byte " << at << " of " << bytes.size();
  }
  // The trailer is a small part of the package; this shows that some mutations did test it.
  EXPECT_GT(in_trailer, 0U);
}

}  // namespace
}  // namespace quv_package
