// The validator over a package whose segment data may live outside its records: a view keeps each
// segment's bytes in the source and a writer may take them from a segment source, so the segment
// rule takes the data lengths of a segment layout instead of reading `Segment::data`.
#pragma once

#include <expected>

#include "quv_package/error.hpp"
#include "quv_package/records.hpp"
#include "validation/segment_layout.hpp"

namespace quv_package::detail {

// `Application::validate`, with each segment's data length taken from `segments`, or from the
// records when it is null.
[[nodiscard]] std::expected<void, PackageError> validate_package(const Application& application,
                                                                 const SegmentLayout* segments);

}  // namespace quv_package::detail
