// The validator over a package whose segment data may live outside its records: a view keeps each
// segment's bytes in the source and a writer may take them from a segment source, so the segment
// rule takes the data lengths of a segment layout instead of reading `Segment::data`.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>

#include "quv_package/error.hpp"
#include "quv_package/records.hpp"
#include "validation/segment_layout.hpp"

namespace quv_package::detail {

// `Application::validate`, with each segment's data length taken from `segments`, or from the
// records when it is null.
[[nodiscard]] std::expected<void, PackageError> validate_package(const Application& application,
                                                                 const SegmentLayout* segments);

// The same with the data length of segment `segment` of `tiles[tile]` given by
// `length(tile, segment)`.
template <class Length>
requires std::invocable<Length&, std::size_t, std::size_t>
[[nodiscard]] std::expected<void, PackageError> validate_package(const Application& application,
                                                                 Length&& length) {
  const auto segments = SegmentLayout::elsewhere(application, length);
  return validate_package(application, &segments);
}

}  // namespace quv_package::detail
