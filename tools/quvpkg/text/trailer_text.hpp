// What people read about a package's trailer: `info`'s lines, and the phrase with which dump, pack
// and diff say whether a package carries one.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "quv_package/error.hpp"
#include "quv_package/package_trailer.hpp"

namespace quvpkg {

// A package's trailer as read once (`PackageView::trailer`): none, one, or why it cannot be read.
using ReadTrailer = std::expected<std::optional<quv_package::Trailer>, quv_package::PackageError>;

// "no trailer", "a trailer with digests and no signature", "a trailer signed by 2 keys", or "a
// trailer that cannot be read (the trailer is cut short)".
[[nodiscard]] std::string trailer_phrase(const ReadTrailer& trailer);

// `info`'s section: chunk size and count, root digest and each signer's key identifier, or the
// phrase above when there is no readable trailer.
[[nodiscard]] std::string trailer_text(const ReadTrailer& trailer);

}  // namespace quvpkg
