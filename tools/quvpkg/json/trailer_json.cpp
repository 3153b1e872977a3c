/*
 * Turns the result of reading a package's trailer into the value that `info --json` shows for it.
 */
#include "trailer_json.hpp"

#include "quv_package/package_trailer.hpp"

namespace quvpkg {

Json trailer_json(const ReadTrailer& trailer) {
  // A failed read becomes {"error": message}.
  if (!trailer) return {{"error", trailer.error().message()}};
  // A read that found no trailer becomes null.
  if (!*trailer) return nullptr;
  const quv_package::Trailer& found = **trailer;
  Json signers = Json::array();
  for (const auto& signature : found.signatures) {
    signers.push_back(quv_package::to_hex(signature.key_id));
  }
  return {{"chunk_size", found.chunk_size},
          {"chunk_count", found.chunk_digests.size()},
          {"bytes", quv_package::trailer_bytes(found)},
          {"root_digest", quv_package::to_hex(found.root)},
          {"signers", std::move(signers)}};
}

}  // namespace quvpkg
