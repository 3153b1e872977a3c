// The package validator. `Application::validate` (records.hpp, where its rules and messages are
// listed) runs every rule; `Binding::byte_len` (records.hpp) is the length rule 6 checks. This
// header adds the check of one host call's batches, which the validator applies to each call and
// which callers that build host calls may run on their own.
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
