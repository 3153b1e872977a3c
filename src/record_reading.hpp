// Converting message lists into record arrays, shared by the package and profile readers. Every
// list is charged its records' size to the read's budget before its array is allocated.
#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>
#include <vector>

#include <capnp/list.h>

#include "quv_package/error.hpp"
#include "record_budget.hpp"

namespace quv_package::detail {

[[nodiscard]] inline std::expected<std::vector<std::uint32_t>, PackageError> read_numbers(
    capnp::List<std::uint32_t>::Reader list, RecordBudget& budget) {
  if (auto charged = budget.charge_records<std::uint32_t>(list.size()); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  std::vector<std::uint32_t> numbers;
  numbers.reserve(list.size());
  for (const std::uint32_t number : list) numbers.push_back(number);
  return numbers;
}

// Converts every element of `list` in order with `convert` (which returns
// std::expected<Element, PackageError>, or an Element when it cannot fail), stopping at the first
// failure.
template <class Element, class List, class Convert>
[[nodiscard]] std::expected<std::vector<Element>, PackageError> read_list(List list,
                                                                          RecordBudget& budget,
                                                                          Convert&& convert) {
  if (auto charged = budget.charge_records<Element>(list.size()); !charged) {
    return std::unexpected(std::move(charged).error());
  }
  std::vector<Element> elements;
  elements.reserve(list.size());
  for (const auto reader : list) {
    auto element = convert(reader);
    if constexpr (std::is_same_v<decltype(element), Element>) {
      elements.push_back(std::move(element));
    } else {
      if (!element) return std::unexpected(std::move(element).error());
      elements.push_back(std::move(*element));
    }
  }
  return elements;
}

}  // namespace quv_package::detail
