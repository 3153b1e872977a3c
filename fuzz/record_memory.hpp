// The memory a record occupies: its own size plus every buffer it owns (vector capacities, long
// strings), walked through the records' field lists.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "quv_package/fields.hpp"

namespace quv_package::fuzz {

template <class T>
[[nodiscard]] std::size_t owned_bytes(const T& value);

template <class T>
[[nodiscard]] std::size_t owned_bytes_of_elements(const std::vector<T>& values) {
  std::size_t bytes = values.capacity() * sizeof(T);
  for (const T& value : values) bytes += owned_bytes(value);
  return bytes;
}

template <class T>
std::size_t owned_bytes(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A short string lives inside the object; a long one owns its characters and a zero.
    return value.capacity() > std::string().capacity() ? value.capacity() + 1 : 0;
  } else if constexpr (requires { owned_bytes_of_elements(value); }) {
    return owned_bytes_of_elements(value);
  } else if constexpr (DescribedRecord<T>) {
    std::size_t bytes = 0;
    for_each_field(value,
                   [&](std::string_view, const auto& member) { bytes += owned_bytes(member); });
    return bytes;
  } else {
    return 0;
  }
}

// Everything `record` keeps in memory.
template <class Record>
[[nodiscard]] std::size_t record_memory(const Record& record) {
  return sizeof(Record) + owned_bytes(record);
}

}  // namespace quv_package::fuzz
