/*
 * Checks a package's trailer and prints what was confirmed. Each --key is read and parsed into the
 * trusted list in the order given. The package is then read, through the open descriptor when
 * there is one, and verify checks its digests and any signatures against those keys. Success
 * prints the root digest, then one line per signer with its key id and the --key argument it
 * matched.
 */
#include <algorithm>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "input_file.hpp"
#include "package_file.hpp"
#include "quv_package/package_trailer.hpp"
#include "regular_file.hpp"

namespace quvpkg {
namespace {

struct VerifyCommand {
  static constexpr std::string_view command_path = "verify";
  static constexpr std::string_view command_summary =
      "check a package's trailer: its digests, and a signature by one of the keys given";

  std::string package;
  std::vector<std::string> keys;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.inputs("--key", keys,
                   "trusted PEM public key; without one, only the digests are checked");
  }

  [[nodiscard]] CommandResult run() const {
    quv_package::VerifyOptions verification;
    for (const std::string& key : keys) {
      const auto pem = read_input(key);
      if (!pem) return std::unexpected(pem.error());
      auto public_key = quv_package::PublicKey::from_pem(pem->bytes());
      if (!public_key) return std::unexpected(file_error(key, public_key.error()));
      // trusted_keys grows in step with keys, one entry per argument, so the same index names the
      // same key in both.
      verification.trusted_keys.push_back(*public_key);
    }
    // Hashed from positioned reads of the file, which cost half the CPU of its mapping.
    const RegularFile source(package);
    verification.source_file = source.descriptor();
    const auto file =
        source.descriptor() >= 0 ? read_input(source.descriptor(), package) : read_input(package);
    if (!file) return std::unexpected(file.error());
    const auto verified = quv_package::verify(file->bytes(), verification);
    if (!verified) return std::unexpected(file_error(package, verified.error()));
    std::string text =
        fmt::format("ok: chunk digests and root {}\n", quv_package::to_hex(verified->root));
    for (const auto& signer : verified->signers) {
      // The signer's position in trusted_keys is used as an index into keys. This lookup relies on
      // each reported signer being one of the trusted keys.
      const auto at =
          std::ranges::find(verification.trusted_keys, signer, &quv_package::PublicKey::key_id);
      text += fmt::format("signed by {} ({})\n", quv_package::to_hex(signer),
                          keys[static_cast<std::size_t>(at - verification.trusted_keys.begin())]);
    }
    return status_after(write_output("-", text));
  }
};

const CommandRegistration<VerifyCommand> registration;

}  // namespace
}  // namespace quvpkg
