// Ed25519 keys from PEM text, through the platform's OpenSSL. Every failure clears OpenSSL's error
// queue, so nothing of it lingers in the calling thread.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "integrity/chunk_hashing.hpp"
#include "quv_package/file_buffer.hpp"
#include "quv_package/package_trailer.hpp"

namespace quv_package {

// Owns one EVP_PKEY and frees it on destruction; not copyable, so copies of a PrivateKey share it
// through the shared_ptr made in from_pem.
struct PrivateKey::Handle {
  explicit Handle(EVP_PKEY* owned) : key(owned) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { EVP_PKEY_free(key); }
  EVP_PKEY* key;
};

namespace {

template <class T>
using Expected = std::expected<T, PackageError>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using OwnedKey = std::unique_ptr<EVP_PKEY, KeyFree>;
using OwnedContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Clears the thread's OpenSSL error queue before building the error, so each refusal leaves none
// behind.
PackageError refused(std::string message) {
  ERR_clear_error();
  return PackageError::invalid(std::move(message));
}

// The label of the first PEM block in `pem` ("PUBLIC KEY", "PRIVATE KEY", …).
Expected<std::string> pem_label(std::span<const std::uint8_t> pem) {
  // The BIO reads straight from pem's bytes; OpenSSL takes the length as an int.
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (pem.size() > INT32_MAX || !bio ||
      PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    return std::unexpected(refused("the key is not in PEM form"));
  }
  // Only the block's name is kept; its header and decoded data are freed unused.
  std::string label(name);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return label;
}

bool is_private_label(std::string_view label) {
  // Matches "PRIVATE KEY" and also "ENCRYPTED PRIVATE KEY" or any other label with that ending.
  return label.ends_with("PRIVATE KEY");
}

// Refuses a password prompt: keys are read unencrypted or not at all.
int no_password(char*, int, int, void*) {
  // Returning -1 makes OpenSSL's PEM reader give up on a key that needs a password.
  return -1;
}

// Looks at the label first so that a key of the wrong kind gets a specific message. It then parses
// the text again from its start with a new BIO, since reading the label consumed the first one.
Expected<OwnedKey> parse_key(std::span<const std::uint8_t> pem, bool want_private) {
  auto label = pem_label(pem);
  if (!label) return std::unexpected(std::move(label).error());
  if (!want_private && is_private_label(*label)) {
    return std::unexpected(refused("the key is a private key where a public key is expected"));
  }
  if (want_private && *label == "PUBLIC KEY") {
    return std::unexpected(refused("the key is a public key where a private key is expected"));
  }
  // Checked before parsing, because no_password would otherwise make the read fail with only the
  // generic message.
  if (want_private && *label == "ENCRYPTED PRIVATE KEY") {
    return std::unexpected(refused("the key is encrypted; give it unencrypted"));
  }
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  OwnedKey key(want_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, no_password, nullptr));
  if (!key) return std::unexpected(refused(fmt::format("the PEM block '{}' is not a key", *label)));
  // Any parsed key of another algorithm, such as RSA, is refused here.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return std::unexpected(
        refused(fmt::format("the key is of type {}, not Ed25519", type ? type : "unknown")));
  }
  return key;
}

// Copies the key's 32-byte raw public part; for a private key this is the public key derived from
// it.
std::array<std::uint8_t, 32> raw_public(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
  return raw;
}

// Reads the whole file into a FileBuffer and parses it with Key::from_pem; file errors pass
// through unchanged.
template <class Key>
Expected<Key> load_key(const std::filesystem::path& path) {
  auto file = FileBuffer::open(path);
  if (!file) return std::unexpected(std::move(file).error());
  return Key::from_pem(file->bytes());
}

}  // namespace

// Two lowercase digits per byte: {0x0a, 0xff} gives "0aff".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(text), "{:02x}", byte);
  return text;
}

Expected<PublicKey> PublicKey::from_pem(std::span<const std::uint8_t> pem) {
  auto key = parse_key(pem, false);
  if (!key) return std::unexpected(std::move(key).error());
  return PublicKey(raw_public(key->get()));
}

Expected<PublicKey> PublicKey::load(const std::filesystem::path& path) {
  return load_key<PublicKey>(path);
}

// The id is the SHA-256 of the 32 raw public bytes, the same id trailers store beside each
// signature.
KeyId PublicKey::key_id() const {
  return detail::sha256(raw_);
}

// Rebuilds an OpenSSL key from the raw bytes on each call. Ed25519 takes no separate digest, so
// both digest arguments are null and the message is verified in one shot. A failure at any step
// gives false.
bool PublicKey::verifies(std::span<const std::uint8_t> message, const Signature& signature) const {
  const OwnedKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
  const OwnedContext context(EVP_MD_CTX_new());
  const bool good =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                       message.size()) == 1;
  // Cleared whether or not the check passed.
  ERR_clear_error();
  return good;
}

Expected<PrivateKey> PrivateKey::from_pem(std::span<const std::uint8_t> pem) {
  auto key = parse_key(pem, true);
  if (!key) return std::unexpected(std::move(key).error());
  const auto public_key = PublicKey::from_raw(raw_public(key->get()));
  // release hands the EVP_PKEY to Handle, which frees it.
  return PrivateKey(std::make_shared<const Handle>(key->release()), public_key);
}

Expected<PrivateKey> PrivateKey::load(const std::filesystem::path& path) {
  return load_key<PrivateKey>(path);
}

Signature PrivateKey::sign(std::span<const std::uint8_t> message) const {
  Signature signature{};
  std::size_t length = signature.size();
  const OwnedContext context(EVP_MD_CTX_new());
  // Ed25519 signing fails only when memory runs out; a zero signature then fails every check.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, handle_->key) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
          1) {
    signature.fill(0);
  }
  ERR_clear_error();
  return signature;
}

}  // namespace quv_package
