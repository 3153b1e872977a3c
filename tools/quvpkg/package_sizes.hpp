// Where the bytes of a package file go: the encoded size of each part of the package message, as
// the readers visit it.
//
// Only what the schema names is counted, once per pointer that leads to it, and the walk is
// bounded as the readers' is, so it costs what a read costs whatever the message holds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quv_package/error.hpp"

namespace quvpkg {

// Bytes of the message that no reader visits: fields of a newer schema, or unused space.
inline constexpr std::string_view not_read_part = "not read";

struct EncodedPart {
  std::string_view name;  // "header and framing", "tiles", "bindings", ..., "not read"
  std::uint64_t bytes = 0;
};

struct EncodedSizes {
  std::uint64_t message_bytes = 0;  // the framed message; a file may hold more after it
  std::vector<EncodedPart> parts;   // add up to `message_bytes`; none is larger
};

// Measures the framed package message at the start of `package`, which should have been read
// successfully with Application::read. Fails with kind Capnp on a malformed message (its
// description is the platform's).
[[nodiscard]] std::expected<EncodedSizes, quv_package::PackageError> measure_package(
    std::span<const std::uint8_t> package);

}  // namespace quvpkg
