// Where the bytes of a package go, for size reports (`quvpkg info`): the encoded size of each part
// of the package message, as the readers read it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quv_package/error.hpp"
#include "quv_package/package_view.hpp"

namespace quv_package {

struct PackagePart {
  // "tiles", "bindings", "host exchange", "entry points", "register writes", "profile plans",
  // "debug info", and last "header and framing" (segment table, root and header texts).
  std::string_view name;
  std::uint64_t bytes = 0;

  bool operator==(const PackagePart&) const = default;
};

struct PackageSizes {
  std::uint64_t message_bytes = 0;  // the framed message; a file may hold more after it
  // Every byte the readers read, once, in the part through which they first reach it.
  std::vector<PackagePart> parts{};
  // Bytes of the message that no reader reads: fields of a newer schema, unused space, far-pointer
  // landing pads. The parts and these add up to `message_bytes`.
  std::uint64_t not_read_bytes = 0;
  // Bytes the readers read again because a further pointer leads to what they read already (two
  // tiles sharing one segment list read it, and its data, twice). Not part of the sum.
  std::uint64_t read_twice_bytes = 0;

  bool operator==(const PackageSizes&) const = default;
};

// Measures the framed package message at the start of `package`. Only the fields the package
// schema names are followed, as by the readers; every object the message's pointers share is
// walked once, so the cost grows with the message's size, whatever its pointers share. Fails with
// kind Capnp on a malformed framing or pointer, naming the field as the readers do, and on objects
// that overlap beyond what the readers' record budget allows.
[[nodiscard]] std::expected<PackageSizes, PackageError> measure_package(
    std::span<const std::uint8_t> package);

// A package opened in place and its breakdown, from one parse of its framing: the view as
// `PackageView::open(package, options)` gives it (failing as that does), and `sizes` as
// `measure_package(package)` gives them.
struct MeasuredView {
  PackageView view;
  std::expected<PackageSizes, PackageError> sizes;
};
[[nodiscard]] std::expected<MeasuredView, PackageError> open_measured(
    std::span<const std::uint8_t> package, const ReadOptions& options = {});

}  // namespace quv_package
