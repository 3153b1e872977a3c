// Sealing, signing and verifying packages (package_trailer.hpp): the keys as classes, and `seal`,
// `sign` and `verify` as functions of the module over bytes. Hashing runs without the GIL.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "arguments.hpp"
#include "bindings.hpp"
#include "buffers.hpp"
#include "construction.hpp"
#include "errors.hpp"
#include "quv_package/package_trailer.hpp"
#include "trailer_keys.hpp"

namespace quv_package::python {
namespace {

// Checks the pybind11 type before casting, so a wrong argument raises TypeError naming the
// argument and the actual type. The returned reference points into `object` and is valid only
// while that Python object lives.
template <class Key>
const Key& key_from(py::handle object, const std::string& what, const char* type) {
  if (!py::isinstance<Key>(object)) {
    throw py::type_error(fmt::format("{} must be {}, not {}", what, type, type_name(object)));
  }
  return object.cast<const Key&>();
}

// The package at the start of `data` followed by `trailer`.
py::bytes sealed_package(const BorrowedBytes& data,
                         const std::expected<Trailer, PackageError>& trailer) {
  // The result is built into a local vector while the GIL is released, and is turned into Python
  // bytes only after the GIL is back.
  std::vector<std::uint8_t> bytes;
  {
    py::gil_scoped_release released;
    if (trailer) {
      // Keeps the first `message_size` bytes of `data`; any bytes past them, such as an earlier
      // trailer, are dropped and replaced by the new one.
      const auto message = data.bytes().first(trailer->message_size);
      // Reserves the exact final size, message plus trailer, so appending the trailer never
      // reallocates.
      bytes.reserve(message.size() + trailer_bytes(*trailer));
      bytes.assign(message.begin(), message.end());
      append_trailer(*trailer, bytes);
    }
  }
  // The error is raised only after the scoped release ends, because raising a Python exception
  // needs the GIL.
  if (!trailer) raise_package_error(trailer.error());
  return to_bytes(bytes);
}

template <class Key>
void bind_key_loading(py::class_<Key>& type, const char* name, const char* kind) {
  def_static_method(
      type, "from_pem", {fmt::format("{}.from_pem", name), {"data"}, 1},
      [](const Arguments& arguments) {
        // `BorrowedBytes` reads the argument's buffer without copying it; the loader parses it
        // while the argument is still held.
        const BorrowedBytes pem(arguments[0], arguments.what(0));
        return unwrap(Key::from_pem(pem.bytes()));
      },
      fmt::format("The {} key in PEM text.", kind).c_str());
  def_static_method(
      type, "load", {fmt::format("{}.load", name), {"path"}, 1},
      [](const Arguments& arguments) {
        return unwrap(Key::load(path_from(arguments[0], arguments.what(0))));
      },
      fmt::format("The {} key in the PEM file at `path`.", kind).c_str());
}

}  // namespace

// An empty iterable passes the checks and yields options with no trusted keys.
VerifyOptions verify_options_from(py::handle trusted_keys, const std::string& what) {
  VerifyOptions options;
  // A single key given where a list belongs would otherwise fail without naming the argument.
  if (!py::isinstance<py::iterable>(trusted_keys)) {
    throw py::type_error(
        fmt::format("{} must be an iterable of PublicKey, not {}", what, type_name(trusted_keys)));
  }
  // Each element is checked as it is iterated; a bad one raises, e.g. "trusted_keys element must
  // be PublicKey, not int".
  for (const py::handle key : py::iter(trusted_keys)) {
    options.trusted_keys.push_back(key_from<PublicKey>(key, what + " element", "PublicKey"));
  }
  return options;
}

void bind_trailer(py::module_& module) {
  py::class_<PublicKey> public_key(
      module, "PublicKey", "An Ed25519 public key: a loader's trusted key.", py::is_final());
  forbid_construction(public_key, "PublicKey objects come from PublicKey.load and from_pem");
  bind_key_loading(public_key, "PublicKey", "public");
  public_key.def_property_readonly(
      "key_id", [](const PublicKey& key) { return to_bytes(key.key_id()); },
      "SHA-256 of the key's raw 32 bytes: how a trailer names the key that signed.");

  py::class_<PrivateKey> private_key(
      module, "PrivateKey", "An Ed25519 private key: a compiler's signing key.", py::is_final());
  forbid_construction(private_key, "PrivateKey objects come from PrivateKey.load and from_pem");
  bind_key_loading(private_key, "PrivateKey", "private");
  private_key.def_property_readonly(
      "public_key", [](const PrivateKey& key) { return key.public_key(); }, "Its public key.");

  // Hashing in `seal` and the copy in `sealed_package` each run in their own GIL-released scope;
  // the Python bytes are made with the GIL held.
  def_function(
      module, "seal", {"seal", {"data"}, 1},
      [](const Arguments& arguments) {
        const BorrowedBytes data(arguments[0], arguments.what(0));
        const auto trailer = [&] {
          py::gil_scoped_release released;
          return seal(data.bytes());
        }();
        return sealed_package(data, trailer);
      },
      "The package at the start of `data` followed by a trailer of its chunks' digests; "
      "signatures of a trailer it carries over the same bytes are kept.");
  def_function(
      module, "sign", {"sign", {"data", "key"}, 2},
      [](const Arguments& arguments) {
        const BorrowedBytes data(arguments[0], arguments.what(0));
        const auto& key = key_from<PrivateKey>(arguments[1], arguments.what(1), "PrivateKey");
        const auto trailer = [&] {
          py::gil_scoped_release released;
          return sign(data.bytes(), key);
        }();
        return sealed_package(data, trailer);
      },
      "`seal(data)` with `key`'s signature added (replacing one the same key made before).");
  def_function(
      module, "verify", {"verify", {"data", "trusted_keys"}, 1, {"()"}},
      [](const Arguments& arguments) {
        const BorrowedBytes data(arguments[0], arguments.what(0));
        // When `trusted_keys` is not given, default `VerifyOptions` are used.
        const VerifyOptions options = arguments.given(1)
                                          ? verify_options_from(arguments[1], arguments.what(1))
                                          : VerifyOptions{};
        const auto verified = without_gil([&] { return verify(data.bytes(), options); });
        py::list signers;
        // Signers are returned in the order `verified.signers` holds them, each `KeyId` as bytes.
        for (const KeyId& signer : verified.signers) signers.append(to_bytes(signer));
        return signers;
      },
      "Checks the trailer of the package in `data`: its chunk digests and root, and, when "
      "`trusted_keys` are given, a signature by one of them. Returns the key_id of each trusted "
      "key that signed; raises PackageError saying what failed.");
}

}  // namespace quv_package::python
