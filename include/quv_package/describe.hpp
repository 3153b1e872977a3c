// `Describe<T>`: the name of a type and, for an enumeration, the name of each enumerant, so that
// every enumeration is named in one place and printed, parsed and counted from there.
#pragma once

#include <optional>
#include <string_view>

namespace quv_package {

// Specialised once per record (`name`, `fields`, fields.hpp) and once per enumeration (`name`,
// `enumerants`, beside the enumeration).
template <class T>
struct Describe;

template <class Enum>
struct Enumerant {
  Enum value;
  std::string_view name;
};

template <class T>
concept DescribedEnum = requires {
  Describe<T>::name;
  Describe<T>::enumerants;
};

// The name of `value`; nothing for a number the enumeration does not define. Linear in the
// enumerants.
template <DescribedEnum Enum>
[[nodiscard]] constexpr std::optional<std::string_view> enumerant_name(Enum value) {
  for (const auto& enumerant : Describe<Enum>::enumerants) {
    if (enumerant.value == value) return enumerant.name;
  }
  return std::nullopt;
}

// The enumerant called `name`; nothing for any other text.
template <DescribedEnum Enum>
[[nodiscard]] constexpr std::optional<Enum> enumerant_from_name(std::string_view name) {
  for (const auto& enumerant : Describe<Enum>::enumerants) {
    if (enumerant.name == name) return enumerant.value;
  }
  return std::nullopt;
}

}  // namespace quv_package
