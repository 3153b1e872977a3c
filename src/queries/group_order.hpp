// The one order in which profile groups are ranked, by a tile's summary and by the tables across
// tiles alike: costliest first, equal costs in group order. Group order is the names' byte order
// (the empty name first; std::char_traits<char> compares bytes as unsigned), kinds in the order of
// `StepKind`, tiles and steps by number; callers pass whichever of these their groups have.
#pragma once

#include <cstdint>

namespace quv_package {

// Whether a group of cost `cost` and place `place` in group order ranks before one of
// `other_cost` and `other_place`.
template <class Place>
[[nodiscard]] constexpr bool ranks_before(std::uint64_t cost, const Place& place,
                                          std::uint64_t other_cost, const Place& other_place) {
  if (cost != other_cost) return cost > other_cost;
  return place < other_place;
}

}  // namespace quv_package
