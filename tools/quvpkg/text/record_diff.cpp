/*
 * Holds the compiled parts of the record diff: the line for a differing byte array, the occurrence
 * suffix of keyed labels, the key pairing that diff_elements relies on, and the entry point for
 * whole packages. pair_by_key is instantiated here for only two key types, uint32_t and
 * string_view. diff_packages walks the fields of the top-level records. For the tile list it
 * compares the parts' own tiles instead.
 */
#include "record_diff.hpp"

#include <cstring>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

namespace quvpkg {
namespace detail {

void diff_bytes(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                const FieldPath& path, std::vector<std::string>& differences) {
  // Equal length and equal bytes give no line. The empty check means memcmp is never reached with
  // empty spans.
  if (before.size() == after.size() &&
      (before.empty() || std::memcmp(before.data(), after.data(), before.size()) == 0)) {
    return;
  }
  // mismatch stops at the end of the shorter span. For [1, 2] -> [1, 2, 3] the offset is 2, and no
  // byte pair is shown because `before` is exhausted.
  const auto [first_before, first_after] = std::ranges::mismatch(before, after);
  const auto offset = static_cast<std::size_t>(first_before - before.begin());
  std::string text = fmt::format("{}: {} bytes -> {} bytes, first difference at byte {}",
                                 path.text(), before.size(), after.size(), offset);
  if (first_before != before.end() && first_after != after.end()) {
    text += fmt::format(" (0x{:02x} -> 0x{:02x})", *first_before, *first_after);
  }
  differences.push_back(std::move(text));
}

void append_occurrence(std::string& label, std::size_t occurrence) {
  // Only the second and later elements with a key get a suffix: occurrence 1 appends " #2".
  if (occurrence > 0) label += fmt::format(" #{}", occurrence + 1);
}

template <class Key>
KeyedPairing pair_by_key(std::span<const Key> before, std::span<const Key> after) {
  KeyedPairing pairing{.partner = std::vector<std::size_t>(before.size(), KeyedPairing::none),
                       .before_occurrence = std::vector<std::size_t>(before.size()),
                       .after_occurrence = std::vector<std::size_t>(after.size()),
                       .after_paired = std::vector<bool>(after.size())};
  // Each key maps to its positions in `after`, in order, so after_occurrence[j] counts the earlier
  // `after` elements with the same key.
  std::unordered_map<Key, std::vector<std::size_t>> after_positions;
  after_positions.reserve(after.size());
  for (std::size_t j = 0; j < after.size(); ++j) {
    auto& positions = after_positions[after[j]];
    pairing.after_occurrence[j] = positions.size();
    positions.push_back(j);
  }
  std::unordered_map<Key, std::size_t> seen;
  seen.reserve(before.size());
  std::size_t last_partner = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The k-th `before` element with this key takes the k-th `after` position with it. Surplus
    // duplicates on either side stay unpaired.
    const std::size_t occurrence = seen[before[i]]++;
    pairing.before_occurrence[i] = occurrence;
    const auto found = after_positions.find(before[i]);
    if (found == after_positions.end() || occurrence >= found->second.size()) continue;
    const std::size_t j = found->second[occurrence];
    // A partner earlier than the previous partner means the order changed: partners 0, 2, 1 set
    // reordered at the third.
    if (j < last_partner) pairing.reordered = true;
    last_partner = j;
    pairing.partner[i] = j;
    pairing.after_paired[j] = true;
  }
  return pairing;
}

template KeyedPairing pair_by_key(std::span<const std::uint32_t>, std::span<const std::uint32_t>);
template KeyedPairing pair_by_key(std::span<const std::string_view>,
                                  std::span<const std::string_view>);

}  // namespace detail

void diff_packages(const PackageParts& before, const PackageParts& after,
                   std::vector<std::string>& differences) {
  detail::diff_fields(before.records, after.records, FieldPath(),
                      [&](const auto& old, const auto& now, const FieldPath& member) {
                        // The records' own tile vector is not compared. The parts' tiles are
                        // diffed in its place, under the same member path.
                        if constexpr (std::same_as<std::remove_cvref_t<decltype(old)>,
                                                   std::vector<quv_package::TileImage>>) {
                          diff_records(before.tiles, after.tiles, member, differences);
                        } else {
                          diff_records(old, now, member, differences);
                        }
                      });
}

}  // namespace quvpkg
