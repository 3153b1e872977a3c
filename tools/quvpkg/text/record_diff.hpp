// Field-level differences between two records, generic over the field lists of
// quv_package/fields.hpp.
//
// Each difference is one line naming the path and the change: "tiles[0].segments[0].flags: 5 ->
// 6". Arrays of records are compared element by element: the lists whose elements have an
// identity (tiles and profile plans by tile number; inputs, outputs, weights, entry points and
// debug symbols by name) pair their elements by it and name them by it
// ("tiles[physical_tile=4]: removed", "outputs[name=\"logits\"].shape: [1, 10] -> [1, 12]"), so
// removing one tile gives one line; they say "order changed" when the elements both hold are in
// another order. Other arrays of records pair by position, with "added" and "removed" for the
// elements only one side has. Arrays of numbers are shown whole; byte arrays by length and first
// differing byte.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "field_path.hpp"
#include "package_parts.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/package_view.hpp"
#include "quv_package/records.hpp"

namespace quvpkg {

namespace detail {

// Adds the line of a byte array that differs; nothing when the two are equal.
void diff_bytes(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                const FieldPath& path, std::vector<std::string>& differences);

// A vector of records, or a span of them (tiles and segments in the view's shape).
template <class T>
concept RecordArray = (quv_package::is_vector<T>::value || quvpkg::is_span<T>::value) &&
                      quv_package::DescribedRecord<std::remove_const_t<typename T::value_type>>;

// Calls `visit(before member, after member, path of the member)` for each field, in field order.
template <class Record, class Visit>
void diff_fields(const Record& before, const Record& after, const FieldPath& path, Visit&& visit) {
  std::apply(
      [&](const auto&... field) {
        (visit(before.*(field.member), after.*(field.member), path.field(field.name)), ...);
      },
      quv_package::Describe<Record>::fields);
}

// The lists whose elements keep an identity across edits, and the field that holds it.
template <class Element>
struct ElementKey {};
template <auto Member>
struct KeyedBy {
  static constexpr auto member = Member;
};
template <>
struct ElementKey<quv_package::TileImage> : KeyedBy<&quv_package::TileImage::physical_tile> {};
template <>
struct ElementKey<quv_package::TileView> : KeyedBy<&quv_package::TileView::physical_tile> {};
template <>
struct ElementKey<quv_package::TileProfilePlan>
    : KeyedBy<&quv_package::TileProfilePlan::physical_tile> {};
template <>
struct ElementKey<quv_package::Binding> : KeyedBy<&quv_package::Binding::name> {};
template <>
struct ElementKey<quv_package::EntryPoint> : KeyedBy<&quv_package::EntryPoint::name> {};
template <>
struct ElementKey<quv_package::DebugSymbol> : KeyedBy<&quv_package::DebugSymbol::name> {};

template <class Element>
concept KeyedElement = requires {
  ElementKey<Element>::member;
};

// How two keyed lists pair: the k-th element with a key in `before` pairs with the k-th element
// with that key in `after`, so duplicate keys (which unvalidated records may hold) pair in order of
// appearance. Hashing keeps the cost linear in the lengths.
struct KeyedPairing {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> partner;            // per element of `before`: its partner, or none
  std::vector<std::size_t> before_occurrence;  // per element: earlier elements with its key
  std::vector<std::size_t> after_occurrence;
  std::vector<bool> after_paired;
  bool reordered = false;  // the paired elements appear in another order in `after`
};
template <class Key>
[[nodiscard]] KeyedPairing pair_by_key(std::span<const Key> before, std::span<const Key> after);

// "physical_tile=4", "name=\"logits\"", with " #2" for the second element of that key.
void append_occurrence(std::string& label, std::size_t occurrence);
template <class Element>
using KeyValue =
    std::remove_cvref_t<decltype(std::declval<Element>().*ElementKey<Element>::member)>;

template <class Element>
[[nodiscard]] std::string key_label(const Element& element, std::size_t occurrence) {
  constexpr auto key = ElementKey<Element>::member;
  std::string label;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using KeyField = quv_package::Field<Element, KeyValue<Element>>;
              if constexpr (std::same_as<std::remove_cvref_t<decltype(field)>, KeyField>) {
                if (field.member == key) label = field.name;
              }
            }(),
            ...);
      },
      quv_package::Describe<Element>::fields);
  label += '=';
  quv_package::append_debug(label, element.*key);
  append_occurrence(label, occurrence);
  return label;
}

template <class Element>
[[nodiscard]] auto element_keys(std::span<const Element> elements) {
  using Key = std::conditional_t<std::same_as<KeyValue<Element>, std::string>, std::string_view,
                                 KeyValue<Element>>;
  std::vector<Key> keys;
  keys.reserve(elements.size());
  for (const auto& element : elements) keys.emplace_back(element.*ElementKey<Element>::member);
  return keys;
}

// Compares the elements both arrays hold with `compare(position before, position after, path of
// the element)`, then names the elements only one side holds: keyed lists pair and name their
// elements by key, other lists by position.
template <class Element, class Compare>
void diff_elements(std::span<const Element> before, std::span<const Element> after,
                   const FieldPath& path, std::vector<std::string>& differences,
                   Compare&& compare) {
  if constexpr (KeyedElement<Element>) {
    const auto before_keys = element_keys(before);
    const auto after_keys = element_keys(after);
    const KeyedPairing pairing = pair_by_key(std::span(before_keys), std::span(after_keys));
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (pairing.partner[i] == KeyedPairing::none) continue;
      const std::string label = key_label(before[i], pairing.before_occurrence[i]);
      compare(i, pairing.partner[i], path.keyed(label));
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (pairing.partner[i] != KeyedPairing::none) continue;
      const std::string label = key_label(before[i], pairing.before_occurrence[i]);
      differences.push_back(path.keyed(label).text() + ": removed");
    }
    for (std::size_t j = 0; j < after.size(); ++j) {
      if (pairing.after_paired[j]) continue;
      const std::string label = key_label(after[j], pairing.after_occurrence[j]);
      differences.push_back(path.keyed(label).text() + ": added");
    }
    if (pairing.reordered) differences.push_back(path.text() + ": order changed");
  } else {
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) compare(i, i, path.element(i));
    for (std::size_t i = common; i < before.size(); ++i) {
      differences.push_back(path.element(i).text() + ": removed");
    }
    for (std::size_t i = common; i < after.size(); ++i) {
      differences.push_back(path.element(i).text() + ": added");
    }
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
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>> ||
                       std::same_as<T, std::span<const std::uint8_t>>) {
    detail::diff_bytes(before, after, path, differences);
  } else if constexpr (detail::RecordArray<T>) {
    using Element = std::remove_const_t<typename T::value_type>;
    detail::diff_elements(std::span<const Element>(before), std::span<const Element>(after), path,
                          differences, [&](std::size_t i, std::size_t j, const FieldPath& element) {
                            diff_records(before[i], after[j], element, differences);
                          });
  } else if (before != after) {
    differences.push_back(path.text() + ": " + quv_package::debug_string(before) + " -> " +
                          quv_package::debug_string(after));
  }
}

// The lines diff_records gives for the two whole packages, with segment data compared where it
// lies, without copying it.
void diff_packages(const PackageParts& before, const PackageParts& after,
                   std::vector<std::string>& differences);

}  // namespace quvpkg
