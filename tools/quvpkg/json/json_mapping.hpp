// Records as JSON and back, generic over the field lists of quv_package/fields.hpp.
//
// A record is an object with one member per field, named exactly as the field and in declaration
// order; arrays keep their order; numbers are JSON integers, exact up to 64 bits; enumerants are
// their names ("Compute"); byte arrays are texts in the chosen data encoding. Reading is strict:
// every field must be present with the right type and range and no other member may appear, and
// the first fault is reported with its path ("tiles[0].segments[1].address: expected an unsigned
// 32-bit number").
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "field_path.hpp"
#include "quv_package/debug.hpp"
#include "quv_package/fields.hpp"

namespace quvpkg {

// Ordered, so members come out in field declaration order.
using Json = nlohmann::ordered_json;

// How byte arrays (segment data) appear: hexadecimal or base64 texts, or left out, in which case
// only their length is kept (`{"omitted_bytes": 4}`) and the JSON cannot be turned back into
// records.
enum class DataEncoding : std::uint8_t { hex, base64, omit };

[[nodiscard]] std::string_view data_encoding_name(DataEncoding encoding) noexcept;

struct JsonError {
  std::string path;
  std::string message;

  // "path: message"
  [[nodiscard]] std::string text() const { return path + ": " + message; }
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

namespace detail {

[[nodiscard]] Json bytes_to_json(std::span<const std::uint8_t> bytes, DataEncoding encoding);
[[nodiscard]] JsonResult<std::vector<std::uint8_t>> bytes_from_json(const Json& json,
                                                                    const FieldPath& path,
                                                                    DataEncoding encoding);
// An unsigned integer of at most `bits` bits (16, 32 or 64).
[[nodiscard]] JsonResult<std::uint64_t> unsigned_from_json(const Json& json, const FieldPath& path,
                                                           unsigned bits);
[[nodiscard]] JsonResult<bool> bool_from_json(const Json& json, const FieldPath& path);
[[nodiscard]] JsonResult<std::string> text_from_json(const Json& json, const FieldPath& path);
[[nodiscard]] JsonResult<std::string_view> name_from_json(const Json& json, const FieldPath& path,
                                                          std::span<const std::string_view> names);
// Checks that `json` is an object holding exactly the members `names`.
[[nodiscard]] JsonResult<void> check_members(const Json& json, const FieldPath& path,
                                             std::span<const std::string_view> names);
[[nodiscard]] JsonError type_error(const FieldPath& path, std::string_view expected);

template <quv_package::DescribedRecord T>
constexpr auto field_names() {
  return std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{field.name...};
      },
      quv_package::Describe<T>::fields);
}

template <quv_package::DescribedEnum T>
constexpr auto enumerant_names() {
  constexpr auto& enumerants = quv_package::Describe<T>::enumerants;
  std::array<std::string_view, enumerants.size()> names{};
  for (std::size_t i = 0; i < enumerants.size(); ++i) names[i] = enumerants[i].name;
  return names;
}

}  // namespace detail

template <class T>
[[nodiscard]] Json to_json(const T& value, DataEncoding encoding) {
  if constexpr (std::same_as<T, bool> || std::unsigned_integral<T> ||
                std::same_as<T, std::string>) {
    return Json(value);
  } else if constexpr (quv_package::DescribedEnum<T>) {
    // Records hold only named enumerants: every value comes from a name or a checked read.
    return Json(std::string(quv_package::enumerant_name(value).value_or("")));
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    return detail::bytes_to_json(value, encoding);
  } else if constexpr (quv_package::is_vector<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(to_json(element, encoding));
    return array;
  } else {
    static_assert(quv_package::DescribedRecord<T>, "no JSON form for this type");
    Json object = Json::object();
    quv_package::for_each_field(value, [&](std::string_view name, const auto& member) {
      object[std::string(name)] = to_json(member, encoding);
    });
    return object;
  }
}

// Fills `out` from `json`; on failure `out` may hold part of the value and should be dropped.
template <class T>
[[nodiscard]] JsonResult<void> from_json(const Json& json, const FieldPath& path,
                                         DataEncoding encoding, T& out) {
  if constexpr (std::same_as<T, bool>) {
    auto value = detail::bool_from_json(json, path);
    if (!value) return std::unexpected(value.error());
    out = *value;
  } else if constexpr (std::unsigned_integral<T>) {
    auto value = detail::unsigned_from_json(json, path, std::numeric_limits<T>::digits);
    if (!value) return std::unexpected(value.error());
    out = static_cast<T>(*value);
  } else if constexpr (std::same_as<T, std::string>) {
    auto value = detail::text_from_json(json, path);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
  } else if constexpr (quv_package::DescribedEnum<T>) {
    static constexpr auto names = detail::enumerant_names<T>();
    auto name = detail::name_from_json(json, path, names);
    if (!name) return std::unexpected(name.error());
    out = *quv_package::enumerant_from_name<T>(*name);
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    auto value = detail::bytes_from_json(json, path, encoding);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
  } else if constexpr (quv_package::is_vector<T>::value) {
    if (!json.is_array()) return std::unexpected(detail::type_error(path, "an array"));
    out.resize(json.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto element = from_json(json[i], path.element(i), encoding, out[i]);
      if (!element) return element;
    }
  } else {
    static_assert(quv_package::DescribedRecord<T>, "no JSON form for this type");
    static constexpr auto names = detail::field_names<T>();
    if (auto members = detail::check_members(json, path, names); !members) return members;
    JsonResult<void> result;
    quv_package::for_each_field(out, [&](std::string_view name, auto& member) {
      if (!result) return;
      result = from_json(json.at(std::string(name)), path.field(name), encoding, member);
    });
    return result;
  }
  return {};
}

}  // namespace quvpkg
