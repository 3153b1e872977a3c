/*
 * Implements `quvpkg sign`. The key file is read and parsed as a PEM private key before the
 * package is opened. write_sealed then gives the package a trailer signed with that key, in place
 * or at -o.
 */
#include "commands.hpp"
#include "input_file.hpp"
#include "sealed_output.hpp"

namespace quvpkg {
namespace {

struct SignCommand {
  static constexpr std::string_view command_path = "sign";
  static constexpr std::string_view command_summary =
      "sign a package with an Ed25519 private key, in place or to -o";

  std::string package;
  std::string key;
  std::string output;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.input("--key", key, "PEM private key (openssl genpkey -algorithm ed25519)");
    options.output("-o,--output", output, "where to write the signed package (default: in place)",
                   false);
  }

  [[nodiscard]] CommandResult run() const {
    const auto pem = read_input(key);
    if (!pem) return std::unexpected(pem.error());
    const auto private_key = quv_package::PrivateKey::from_pem(pem->bytes());
    // A key that does not parse is reported against the key file's path, not the package's.
    if (!private_key) return std::unexpected(file_error(key, private_key.error()));
    return write_sealed(package, output, &*private_key);
  }
};

const CommandRegistration<SignCommand> registration;

}  // namespace
}  // namespace quvpkg
