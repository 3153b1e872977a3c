// Field-level differences between two records, generic over the field lists of
// quv_package/fields.hpp.
//
// Each difference is one line naming the path and the change: "tiles[0].segments[0].flags: 5 ->
// 6". Arrays of records are compared element by element, with "added" and "removed" for the
// elements only one side has; arrays of numbers are shown whole; byte arrays by length and first
// differing byte.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "field_path.hpp"
#include "package_json.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/fields.hpp"

namespace quvpkg {

namespace detail {

// Adds the line of a byte array that differs; nothing when the two are equal.
void diff_bytes(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                const FieldPath& path, std::vector<std::string>& differences);

template <class T>
concept RecordArray =
    quv_package::is_vector<T>::value && quv_package::DescribedRecord<typename T::value_type>;

// Calls `visit(before member, after member, path of the member)` for each field, in field order.
template <class Record, class Visit>
void diff_fields(const Record& before, const Record& after, const FieldPath& path, Visit&& visit) {
  std::apply(
      [&](const auto&... field) {
        (visit(before.*(field.member), after.*(field.member), path.field(field.name)), ...);
      },
      quv_package::Describe<Record>::fields);
}

// Compares the elements both arrays hold with `compare(position, path of the element)`, then
// names the elements only one side holds.
template <class Compare>
void diff_elements(std::size_t before, std::size_t after, const FieldPath& path,
                   std::vector<std::string>& differences, Compare&& compare) {
  const std::size_t common = std::min(before, after);
  for (std::size_t i = 0; i < common; ++i) compare(i, path.element(i));
  for (std::size_t i = common; i < after; ++i) {
    differences.push_back(path.element(i).text() + ": added");
  }
  for (std::size_t i = common; i < before; ++i) {
    differences.push_back(path.element(i).text() + ": removed");
  }
}

}  // namespace detail

template <class T>
void diff_records(const T& before, const T& after, const FieldPath& path,
                  std::vector<std::string>& differences) {
  if constexpr (quv_package::DescribedRecord<T>) {
    detail::diff_fields(before, after, path,
                        [&](const auto& from, const auto& to, const FieldPath& member) {
                          diff_records(from, to, member, differences);
                        });
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    detail::diff_bytes(before, after, path, differences);
  } else if constexpr (detail::RecordArray<T>) {
    detail::diff_elements(before.size(), after.size(), path, differences,
                          [&](std::size_t i, const FieldPath& element) {
                            diff_records(before[i], after[i], element, differences);
                          });
  } else if (before != after) {
    differences.push_back(path.text() + ": " + quv_package::debug_string(before) + " -> " +
                          quv_package::debug_string(after));
  }
}

// One side of a package diff: the records, and each segment's data read through `data_of`
// (`Segment::data` is not looked at), as for a package opened in place.
struct PackageSide {
  const quv_package::Application& records;
  const SegmentData& data_of;
};

// The lines diff_records gives for the two whole packages, with segment data compared where it
// lies, without copying it.
void diff_packages(const PackageSide& before, const PackageSide& after,
                   std::vector<std::string>& differences);

}  // namespace quvpkg
