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
#include "quv_package/debug.hpp"
#include "quv_package/fields.hpp"

namespace quvpkg {

namespace detail {

[[nodiscard]] std::string describe_byte_change(std::span<const std::uint8_t> before,
                                               std::span<const std::uint8_t> after);

template <class T>
concept RecordArray = quv_package::is_vector<T>::value &&
    quv_package::DescribedRecord<typename T::value_type>;

}  // namespace detail

template <class T>
void diff_records(const T& before, const T& after, const FieldPath& path,
                  std::vector<std::string>& differences) {
  if constexpr (quv_package::DescribedRecord<T>) {
    std::apply(
        [&](const auto&... field) {
          (diff_records(before.*(field.member), after.*(field.member), path.field(field.name),
                        differences),
           ...);
        },
        quv_package::Describe<T>::fields);
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    if (before != after) {
      differences.push_back(path.text() + ": " + detail::describe_byte_change(before, after));
    }
  } else if constexpr (detail::RecordArray<T>) {
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
      diff_records(before[i], after[i], path.element(i), differences);
    }
    for (std::size_t i = common; i < after.size(); ++i) {
      differences.push_back(path.element(i).text() + ": added");
    }
    for (std::size_t i = common; i < before.size(); ++i) {
      differences.push_back(path.element(i).text() + ": removed");
    }
  } else if (before != after) {
    differences.push_back(path.text() + ": " + quv_package::debug_string(before) + " -> " +
                          quv_package::debug_string(after));
  }
}

}  // namespace quvpkg
