#include "record_diff.hpp"

#include <cstring>
#include <type_traits>

#include <fmt/format.h>

namespace quvpkg {
namespace detail {

void diff_bytes(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                const FieldPath& path, std::vector<std::string>& differences) {
  if (before.size() == after.size() &&
      (before.empty() || std::memcmp(before.data(), after.data(), before.size()) == 0)) {
    return;
  }
  const auto [first_before, first_after] = std::ranges::mismatch(before, after);
  const auto offset = static_cast<std::size_t>(first_before - before.begin());
  std::string text = fmt::format("{}: {} bytes -> {} bytes, first difference at byte {}",
                                 path.text(), before.size(), after.size(), offset);
  if (first_before != before.end() && first_after != after.end()) {
    text += fmt::format(" (0x{:02x} -> 0x{:02x})", *first_before, *first_after);
  }
  differences.push_back(std::move(text));
}

}  // namespace detail

namespace {

template <class Member, class Wanted>
constexpr bool is = std::same_as<std::remove_cvref_t<Member>, Wanted>;

// The segments of tile `tile`, their data taken from each side's source.
void diff_segments(const PackageSide& before, const PackageSide& after, std::size_t tile,
                   const std::vector<quv_package::Segment>& from,
                   const std::vector<quv_package::Segment>& to, const FieldPath& path,
                   std::vector<std::string>& differences) {
  detail::diff_elements(
      from.size(), to.size(), path, differences, [&](std::size_t s, const FieldPath& segment) {
        detail::diff_fields(from[s], to[s], segment,
                            [&](const auto& old, const auto& now, const FieldPath& member) {
                              if constexpr (is<decltype(old), std::vector<std::uint8_t>>) {
                                detail::diff_bytes(before.data_of(tile, s), after.data_of(tile, s),
                                                   member, differences);
                              } else {
                                diff_records(old, now, member, differences);
                              }
                            });
      });
}

}  // namespace

void diff_packages(const PackageSide& before, const PackageSide& after,
                   std::vector<std::string>& differences) {
  const auto& from_tiles = before.records.tiles;
  const auto& to_tiles = after.records.tiles;
  detail::diff_fields(
      before.records, after.records, FieldPath(),
      [&](const auto& old, const auto& now, const FieldPath& member) {
        if constexpr (is<decltype(old), std::vector<quv_package::TileImage>>) {
          detail::diff_elements(
              from_tiles.size(), to_tiles.size(), member, differences,
              [&](std::size_t t, const FieldPath& tile) {
                detail::diff_fields(
                    from_tiles[t], to_tiles[t], tile,
                    [&](const auto& old_field, const auto& new_field, const FieldPath& field) {
                      if constexpr (is<decltype(old_field), std::vector<quv_package::Segment>>) {
                        diff_segments(before, after, t, old_field, new_field, field, differences);
                      } else {
                        diff_records(old_field, new_field, field, differences);
                      }
                    });
              });
        } else {
          diff_records(old, now, member, differences);
        }
      });
}

}  // namespace quvpkg
