// What people read about a package's trailer: `info`'s lines, and the phrase with which dump, pack
// and diff say whether a package carries one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quvpkg {

// "no trailer", "a trailer with digests and no signature", "a trailer signed by 2 keys", or "a
// trailer that cannot be read (the trailer is cut short)".
[[nodiscard]] std::string trailer_phrase(std::span<const std::uint8_t> package);

// `info`'s section: chunk size and count, root digest and each signer's key identifier, or the
// phrase above when there is no readable trailer.
[[nodiscard]] std::string trailer_text(std::span<const std::uint8_t> package);

}  // namespace quvpkg
