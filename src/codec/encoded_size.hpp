// The exact size of the one-segment message the writers build from a record, found by walking the
// record through its field list, and the refusal of every record that cannot be encoded: a list,
// text or byte array too long for a Cap'n Proto list pointer, an enumerant the schema does not
// define, or (on request) a text that is not UTF-8. Nothing is ever truncated or clamped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>

#include "quv_package/error.hpp"
#include "quv_package/format.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/records.hpp"
#include "validation/segment_layout.hpp"

namespace quv_package::detail {

// The words of a text of `length` bytes: its bytes and terminating zero, rounded up to whole
// words.
[[nodiscard]] constexpr std::uint64_t text_words(std::uint64_t length) noexcept {
  return length / 8 + 1;
}

struct EncodingCheck {
  // Also check every text for UTF-8. The writers leave it off: they check texts while copying
  // them and walk again with it on only to name a refused text.
  bool texts = false;
  // The largest element count, byte count or struct-list word count; tests pass a small one.
  std::uint64_t max_units = max_list_elements;
  // Each segment's data length, for a package whose segment data lives outside `Segment::data`
  // or which is to be built: the walk records in it where each segment's data begins. Null: the
  // records hold the data and nothing is recorded.
  SegmentLayout* segments = nullptr;
};

// The words of the message (root pointer included, segment table excluded) that the writers build
// as one segment, in which every text, list and struct is allocated exactly once and nothing else.
// Fails with Invalid naming the first field, in field order, that cannot be encoded:
// - "{field} is too long: {n} bytes, at most {limit}" for a text (a text needs one byte more
//   than its length, for its terminating zero) or byte array;
// - "{field} is too long: {n} elements, at most {limit}" for a number list;
// - "{field} is too long: {n} elements of {w} words, at most {limit} words" for a struct list;
// - "{field} is not a step kind: {v}" / "{field} is not an exchange activity kind: {v}";
// - with `check.texts`, "{field} is not valid utf-8: invalid byte sequence at byte {n}".
// Fields are named by path, for example "profile_tiles[2].steps[7].kind". One pass over the
// record, no allocation unless it fails.
[[nodiscard]] std::expected<std::uint64_t, PackageError> encoded_words(
    const Application& application, EncodingCheck check = {});
[[nodiscard]] std::expected<std::uint64_t, PackageError> encoded_words(const ProfileReport& report,
                                                                       EncodingCheck check = {});

// Why a writer cannot encode `record`, once a build or `encoded_words` found that it cannot: the
// first field in field order that is too long, holds no enumerant or is not UTF-8.
template <class Record>
[[nodiscard]] std::unexpected<PackageError> write_refusal(const Record& record,
                                                          EncodingCheck check = {}) {
  check.texts = true;
  if (auto checked = encoded_words(record, check); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  // The walk covers every text the writers set, so this is not expected; it keeps a refused
  // record from ever reading as success.
  return std::unexpected(PackageError::invalid("a text is not valid utf-8"));
}

}  // namespace quv_package::detail
