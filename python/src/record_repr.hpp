// Short renderings of records for `repr`, bounded whatever the record holds, so that a notebook
// shows a package of any size at once: `Segment(address=0x4c000, memory_size=16, data=<8 bytes:
// 01 02 03 04 05 06 07 08>, flags=5)`. Lists inside a record show their length and element type
// (`tiles=<1024 TileImage>`), texts their first 40 characters, byte arrays their first 8 bytes, and
// tile memory addresses are hexadecimal. `debug()` gives the full C++ rendering instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "member_values.hpp"
#include "quv_package/fields.hpp"

namespace quv_package::python {

namespace repr_detail {

// Fields that hold tile memory addresses, shown in hexadecimal.
[[nodiscard]] bool is_address(std::string_view field);
void append_text(std::string& out, std::string_view text);
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes);
// Numbers of a list: the first eight, then how many there are.
void append_numbers(std::string& out, const std::vector<std::uint32_t>& numbers);

}  // namespace repr_detail

template <class T>
void append_short_repr(std::string& out, const T& value, std::string_view field = {}) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "True" : "False";
  } else if constexpr (std::is_integral_v<T>) {
    out += repr_detail::is_address(field) ? fmt::format("{:#x}", value) : fmt::format("{}", value);
  } else if constexpr (DescribedEnum<T>) {
    out += fmt::format("{}.{}", Describe<T>::name, enumerant_name(value).value_or("?"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    repr_detail::append_text(out, value);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    repr_detail::append_bytes(out, value);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    repr_detail::append_numbers(out, value);
  } else if constexpr (is_vector_v<T>) {
    out += fmt::format("<{} {}>", value.size(), Describe<typename T::value_type>::name);
  } else {
    static_assert(DescribedRecord<T>);
    out += Describe<T>::name;
    out += '(';
    bool first = true;
    for_each_field(value, [&](std::string_view name, const auto& member) {
      if (!first) out += ", ";
      first = false;
      out += name;
      out += '=';
      append_short_repr(out, member, name);
    });
    out += ')';
  }
}

template <class T>
[[nodiscard]] std::string short_repr(const T& value) {
  std::string out;
  append_short_repr(out, value);
  return out;
}

// A sequence of `size` elements: its first three, each rendered by `append(out, index)`, then how
// many there are.
template <class Append>
[[nodiscard]] std::string bounded_list_repr(std::size_t size, const Append& append) {
  constexpr std::size_t shown = 3;
  std::string out = "[";
  for (std::size_t i = 0; i < size && i < shown; ++i) {
    if (i > 0) out += ", ";
    append(out, i);
  }
  if (size > shown) out += fmt::format(", … ({} items)", size);
  return out + "]";
}

// A list view: its first three elements, then how many there are.
template <class E>
[[nodiscard]] std::string short_list_repr(const std::vector<E>& values) {
  if constexpr (std::is_same_v<E, std::uint32_t>) {
    return short_repr(values);
  } else {
    return bounded_list_repr(values.size(), [&](std::string& out, std::size_t index) {
      append_short_repr(out, values[index]);
    });
  }
}

}  // namespace quv_package::python
