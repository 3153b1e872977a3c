// Small conversions between record values and Cap'n Proto texts, data and number lists, shared by
// the package and profile codecs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <capnp/blob.h>
#include <capnp/list.h>

#include "quv_package/error.hpp"

namespace quv_package::detail {

// A record array's length as a list element count. A length beyond 32 bits becomes the largest
// count, which the platform refuses like any other list that is too long, rather than wrapping to a
// short list.
[[nodiscard]] inline unsigned list_count(std::size_t size) noexcept {
  return static_cast<unsigned>(std::min<std::size_t>(size, std::numeric_limits<unsigned>::max()));
}

[[nodiscard]] inline capnp::Data::Reader as_data(const std::vector<std::uint8_t>& data) noexcept {
  return {data.data(), data.size()};
}

// Fills element k of `list` from element k of `elements` with `fill(builder, element)`. The list
// was initialised with the array's length.
template <class List, class Element, class Fill>
void fill_list(List list, const std::vector<Element>& elements, Fill&& fill) {
  const std::size_t count = std::min<std::size_t>(list.size(), elements.size());
  for (std::size_t position = 0; position < count; ++position) {
    fill(list[static_cast<unsigned>(position)], elements[position]);
  }
}

inline void fill_numbers(capnp::List<std::uint32_t>::Builder list,
                         const std::vector<std::uint32_t>& numbers) {
  const std::size_t count = std::min<std::size_t>(list.size(), numbers.size());
  for (std::size_t position = 0; position < count; ++position) {
    list.set(static_cast<unsigned>(position), numbers[position]);
  }
}

}  // namespace quv_package::detail
