// The validator over a package whose segment data may live outside its records: a view keeps each
// segment's bytes in the source, so the segment rule asks for data lengths instead of reading
// `Segment::data`.
#pragma once

#include <cstddef>
#include <expected>

#include <kj/function.h>

#include "quv_package/error.hpp"
#include "quv_package/records.hpp"

namespace quv_package::detail {

// The data length of segment `segment_index` of `tiles[tile_index]`.
using SegmentDataSize =
    kj::FunctionParam<std::size_t(std::size_t tile_index, std::size_t segment_index)>;

// `Application::validate`, with each segment's data length taken from `data_size`.
[[nodiscard]] std::expected<void, PackageError> validate_package(const Application& application,
                                                                 SegmentDataSize data_size);

}  // namespace quv_package::detail
