// What `verify` checks, with the chunks' digests left for later when a view checks them as its
// copies read them.
#pragma once

#include <expected>
#include <span>

#include "integrity/trailer_layout.hpp"
#include "quv_package/package_trailer.hpp"

namespace quv_package::detail {

struct CheckedTrailer {
  VerifiedPackage verified;
  TrailerLayout layout;
};

// `verify`'s checks, those of the chunks' digests only when `chunks_now`.
[[nodiscard]] std::expected<CheckedTrailer, PackageError> check_trailer(
    std::span<const std::uint8_t> package, const VerifyOptions& options, bool chunks_now);

}  // namespace quv_package::detail
