// Where a package's segment data is read from: the records themselves, or the bytes of a file
// opened in place, which the JSON writer and the diff read without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quvpkg {

// The bytes of segment `segment` of tile `tile` (positions in the package's lists).
using SegmentData =
    std::function<std::span<const std::uint8_t>(std::size_t tile, std::size_t segment)>;

}  // namespace quvpkg
