/*
 * Implements `quvpkg seal`. It hands the package and -o to write_sealed with no key, so the
 * trailer carries digests without a signature; an empty -o rewrites the package in place.
 */
#include "commands.hpp"
#include "sealed_output.hpp"

namespace quvpkg {
namespace {

struct SealCommand {
  static constexpr std::string_view command_path = "seal";
  static constexpr std::string_view command_summary =
      "add the digests of a package's chunks after its message, in place or to -o";

  std::string package;
  std::string output;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.output("-o,--output", output, "where to write the sealed package (default: in place)",
                   false);
  }

  [[nodiscard]] CommandResult run() const { return write_sealed(package, output, nullptr); }
};

const CommandRegistration<SealCommand> registration;

}  // namespace
}  // namespace quvpkg
