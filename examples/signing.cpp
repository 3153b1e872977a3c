// A compiler back end's last step and a loader's first: sign the package model.quvpkg with the
// compiler's private key compiler.pem, then open it only because compiler.pub, a trusted key,
// signed these very bytes; a copy with one byte changed is refused. The files are those of the
// README's "Signed packages" (`openssl genpkey` and `openssl pkey` make the keys), in the current
// folder; the code between the "README" lines is the README's.
//
//   signing
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <quv_package/quv_package.hpp>

#include "byte_file.hpp"

namespace {

int fail(const quv_package::PackageError& error) {
  std::fprintf(stderr, "signing: %s\n", error.message().c_str());
  return 1;
}

int run() {
  const auto written = quv_package::FileBuffer::open(std::filesystem::path("model.quvpkg"),
                                                     quv_package::FileBuffer::Extent::whole);
  if (!written) return fail(written.error());
  std::vector<std::uint8_t> bytes(written->bytes().begin(), written->bytes().end());

  // README: signing and verifying
  // Compiler: the package's bytes, then the trailer.
  const auto key = quv_package::PrivateKey::load("compiler.pem");
  if (!key) return fail(key.error());
  const auto trailer = quv_package::sign(bytes, *key);  // hashes the chunks on every core
  if (!trailer) return fail(trailer.error());
  bytes.resize(trailer->message_size);  // drops an old trailer, if any
  quv_package::append_trailer(*trailer, bytes);
  if (!write_bytes("model.quvpkg", bytes)) return 1;

  // Loader: refused ("chunk 17 of 940 does not match its digest", "no signature by a trusted
  // key", "the trailer is cut short", ...) unless a trusted key signed these very bytes.
  const auto trusted_key = quv_package::PublicKey::load("compiler.pub");
  if (!trusted_key) return fail(trusted_key.error());
  quv_package::VerifyOptions trusted{.trusted_keys = {*trusted_key}};
  const auto view = quv_package::PackageView::open(std::filesystem::path("model.quvpkg"), trusted);
  if (!view) return fail(view.error());
  // Or check only the chunks that tile copies read, as they read them:
  trusted.chunks_as_copied = true;
  const auto lazy = quv_package::PackageView::open(std::filesystem::path("model.quvpkg"), trusted);
  if (!lazy) return fail(lazy.error());
  const auto app = quv_package::Application::read(bytes, trusted);
  if (!app) return fail(app.error());
  // README end

  std::printf("signed and verified: %zu tiles\n", app->tiles.size());
  bytes[trailer->message_size / 2] ^= 1;
  const auto changed = quv_package::Application::read(bytes, trusted);
  std::printf("changed: %s\n", changed ? "accepted" : changed.error().message().c_str());
  return changed ? 1 : 0;
}

}  // namespace

int main() {
  return run();
}
