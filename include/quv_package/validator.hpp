// The check of one host call's batches, which `Application::validate` (records.hpp, where every
// rule and message is listed) applies to each call, for callers that build host calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quv_package/error.hpp"
#include "quv_package/records.hpp"

namespace quv_package {

// Checks that `ends` cuts `count` slices of one direction (`label`, "input" or "output") of
// `call` into consecutive, non-empty batches whose last end is `count`. Only `call.name` is read.
// Fails with "host call {} has invalid {} batch boundary {}" or
// "host call {} {} batches cover {} of {} slices".
[[nodiscard]] std::expected<void, PackageError> validate_host_batch_ends(
    const HostCall& call, std::string_view label, std::span<const std::uint32_t> ends,
    std::size_t count);

}  // namespace quv_package
