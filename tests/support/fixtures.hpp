// Test packages and profile steps shared by the unit tests, the self-check and the fuzz targets.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "quv_package/application.capnp.h"
#include "quv_package/records.hpp"

namespace quv_package::testing_support {

// A valid package in which every field of every record holds a value other than its default:
// several tiles and segments, bindings in all three lists, a host exchange with batched calls,
// profile plans using every step and activity kind, non-ASCII texts and values at the top of their
// ranges. A fresh value on every call.
[[nodiscard]] Application full_package();

// A profile step in which every field holds a value other than its default: non-ASCII texts,
// two metadata entries (one with an empty value), one exchange activity of each kind, numbers at
// the top of their ranges. `local_index` and `kind` as given.
[[nodiscard]] ProfileStep full_step(std::uint32_t local_index, StepKind kind);

// A profile step whose numbers are all zero and whose texts and lists are all empty (kind
// Exchange).
[[nodiscard]] ProfileStep blank_step();

// The framed message of `record` (an Application or a ProfileReport) as its writer makes it.
// Throws std::runtime_error when the writer refuses the record.
template <class Record>
[[nodiscard]] std::vector<std::uint8_t> written(const Record& record) {
  std::vector<std::uint8_t> bytes;
  if (const auto result = record.write(bytes); !result) {
    throw std::runtime_error(result.error().message());
  }
  return bytes;
}

// The package message of `application` after `edit` changed it, framed again: packages that no
// honest writer produces (foreign headers, invalid texts, undefined enumerants). Throws
// std::runtime_error when `application` cannot be written.
[[nodiscard]] std::vector<std::uint8_t> edited_package(
    const Application& application,
    const std::function<void(application_capnp::Application::Builder)>& edit);

// The words of the single-segment message `framed` (framing included) that the platform's reader
// reaches from the root, root pointer included: every word of a message without gaps. Throws
// std::runtime_error when `framed` is not one segment.
[[nodiscard]] std::uint64_t reachable_words(std::span<const std::uint8_t> framed);

}  // namespace quv_package::testing_support
