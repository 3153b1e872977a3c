/*
 * Describes a package's trailer read, which may fail, find no trailer, or return one, either as a
 * short phrase or as a multi-line section.
 */
#include "trailer_text.hpp"

#include <fmt/format.h>

#include "quv_package/package_trailer.hpp"

namespace quvpkg {

std::string trailer_phrase(const ReadTrailer& trailer) {
  // A failed read becomes a phrase carrying the library's message, not an error of its own.
  if (!trailer) return fmt::format("a trailer that cannot be read ({})", trailer.error().message());
  // The read succeeded, but the package has no trailer.
  if (!*trailer) return "no trailer";
  const std::size_t signers = (*trailer)->signatures.size();
  if (signers == 0) return "a trailer with digests and no signature";
  // One signer gives "1 key"; any other count takes "keys".
  return fmt::format("a trailer signed by {} key{}", signers, signers == 1 ? "" : "s");
}

std::string trailer_text(const ReadTrailer& trailer) {
  // A failed read and a missing trailer print only the phrase; the detailed section needs a
  // trailer.
  if (!trailer || !*trailer) return fmt::format("\ntrailer: {}\n", trailer_phrase(trailer));
  const quv_package::Trailer& found = **trailer;
  std::string text = fmt::format(
      "\ntrailer: {} chunk{} of {} bytes, {} bytes in all\n  root digest {}\n",
      found.chunk_digests.size(), found.chunk_digests.size() == 1 ? "" : "s", found.chunk_size,
      quv_package::trailer_bytes(found), quv_package::to_hex(found.root));
  // With no signatures the section says so explicitly; otherwise it gives one line per key id.
  if (found.signatures.empty()) text += "  no signature\n";
  for (const auto& signature : found.signatures) {
    text += fmt::format("  signed by key {}\n", quv_package::to_hex(signature.key_id));
  }
  return text;
}

}  // namespace quvpkg
