// Where the bytes of a package file go: the encoded size of each part of the package message.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quv_package/error.hpp"

namespace quvpkg {

struct EncodedPart {
  std::string_view name;  // "tiles", "bindings", ..., "header and framing"
  std::uint64_t bytes = 0;
};

struct EncodedSizes {
  std::uint64_t message_bytes = 0;  // the framed message; a file may hold more after it
  std::vector<EncodedPart> parts;   // add up to `message_bytes`
};

// Measures the framed package message at the start of `package`, which should have been read
// successfully with Application::read. Fails with kind Capnp on a malformed message.
[[nodiscard]] std::expected<EncodedSizes, quv_package::PackageError> measure_package(
    std::span<const std::uint8_t> package);

}  // namespace quvpkg
