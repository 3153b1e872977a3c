// Debug rendering of records, enumerations and texts, driven by the field lists.
//
// A record renders as `DeviceConfigWrite { offset: 4, value: 1 }`: numbers in decimal, texts in
// double quotes with escapes, byte arrays and other arrays in square brackets, enumerants by
// name. Assertion failures of the tests and the self-check show this form.
#pragma once

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quv_package/fields.hpp"

namespace quv_package {

// Appends `text` in double quotes; quotes, backslashes and control bytes are escaped.
void append_debug_text(std::string& out, std::string_view text);

template <class T>
void append_debug(std::string& out, const T& value);

template <class T>
void append_debug(std::string& out, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::integral<T>) {
    out += std::to_string(value);
  } else if constexpr (std::same_as<T, std::string>) {
    append_debug_text(out, value);
  } else if constexpr (DescribedEnum<T>) {
    if (auto name = enumerant_name(value)) {
      out += *name;
    } else {
      out += std::to_string(static_cast<std::underlying_type_t<T>>(value));
    }
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, element);
    }
    out += ']';
  } else {
    static_assert(DescribedRecord<T>, "no debug rendering for this type");
    out += Describe<T>::name;
    out += " { ";
    bool first = true;
    for_each_field(value, [&](std::string_view name, const auto& member) {
      if (!first) out += ", ";
      first = false;
      out += name;
      out += ": ";
      append_debug(out, member);
    });
    out += " }";
  }
}

template <class T>
[[nodiscard]] std::string debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Stream output for records and enumerations, so test frameworks print them readably.
template <class T>
requires DescribedRecord<T> || DescribedEnum<T> std::ostream& operator<<(std::ostream& out,
                                                                         const T& value) {
  return out << debug_string(value);
}

}  // namespace quv_package
