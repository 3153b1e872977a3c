// Profile samples grouped across all tiles by kernel, operation, step kind, tile or step: each
// group's statistics in one run, and two runs compared group by group (what `quvpkg profile diff`
// and Python show). Cycles count a wrapped counter once, as in profile_summary.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quv_package/describe.hpp"
#include "quv_package/profile_records.hpp"
#include "quv_package/profile_report_reader.hpp"

namespace quv_package {

enum class ProfileGrouping : std::uint8_t { kernel, operation, kind, tile, step };

template <>
struct Describe<ProfileGrouping> {
  static constexpr std::string_view name = "ProfileGrouping";
  static constexpr std::array enumerants{
      Enumerant<ProfileGrouping>{ProfileGrouping::kernel, "kernel"},
      Enumerant<ProfileGrouping>{ProfileGrouping::operation, "operation"},
      Enumerant<ProfileGrouping>{ProfileGrouping::kind, "kind"},
      Enumerant<ProfileGrouping>{ProfileGrouping::tile, "tile"},
      Enumerant<ProfileGrouping>{ProfileGrouping::step, "step"},
  };
};

// "kernel", "operation", "kind", "tile", "step".
[[nodiscard]] std::string_view grouping_name(ProfileGrouping by) noexcept;
// The grouping of that name; absent for any other text.
[[nodiscard]] std::optional<ProfileGrouping> grouping_named(std::string_view name) noexcept;

// What the samples of a group share. Grouped by kernel or by operation, only that name is set
// (empty for steps without one); by kind, only `kind`; by tile, only `physical_tile`. Grouped by
// step, `physical_tile` and `local_index` tell groups apart, and `kind`, `operation` and `kernel`
// are those of the step's first sample.
struct ProfileGroup {
  std::uint32_t physical_tile = 0;
  std::uint32_t local_index = 0;
  StepKind kind = StepKind::Exchange;
  std::string operation{};
  std::string kernel{};

  bool operator==(const ProfileGroup&) const = default;
};

// The group's name for people: the kernel or operation (as `name_label` shows it), the kind's
// name, "tile 3", or "tile 3 step 7". Texts are as recorded, not escaped.
[[nodiscard]] std::string group_label(const ProfileGroup& group, ProfileGrouping by);

inline constexpr std::string_view no_kernel_label = "(no kernel)";
inline constexpr std::string_view no_operation_label = "(no operation)";

// Whether `name_label` shows `name` in double quotes: it begins with '(' or '"'.
[[nodiscard]] bool label_is_quoted(std::string_view name) noexcept;
// A kernel or operation name for people: `unnamed` ("(no kernel)", "(no operation)") when empty,
// in double quotes when it begins with '(' or '"', else as it is. So no name is shown as the
// placeholder: a kernel named "(no kernel)" is shown "\"(no kernel)\"".
[[nodiscard]] std::string name_label(std::string_view name, std::string_view unnamed);

// A group whose kernel and operation are positions in the names its rows share, each name once:
// a million groups by step then hold numbers where they would each copy two names.
struct NumberedGroup {
  std::uint32_t physical_tile = 0;
  std::uint32_t local_index = 0;
  StepKind kind = StepKind::Exchange;
  std::uint32_t operation = 0;
  std::uint32_t kernel = 0;

  bool operator==(const NumberedGroup&) const = default;
};

// The cycles of one group's samples.
template <class Group>
struct GroupStatisticsOf {
  Group group{};
  std::size_t count = 0;
  std::uint64_t sum = 0;
  double mean = 0.0;
  std::uint32_t min = 0;
  // Percentiles interpolate linearly between the two closest ranks (NumPy's default).
  double p50 = 0.0;
  double p90 = 0.0;
  std::uint32_t max = 0;
  // `sum` over the cycles of the whole report; 0 for a report without cycles.
  double share = 0.0;

  bool operator==(const GroupStatisticsOf&) const = default;
};
using GroupStatistics = GroupStatisticsOf<ProfileGroup>;

// Rows whose groups are numbered: `names[group.kernel]` is a group's kernel. `names[0]` is the
// empty name, which groups without a kernel or operation point at.
template <class Row>
struct NumberedRows {
  std::vector<std::string> names{""};
  std::vector<Row> rows{};
};

// Every group of `report`, costliest first; equal sums in group order (names, kinds in the order
// of `StepKind`, tiles and steps by number). Linear in the samples apart from ordering the groups.
[[nodiscard]] std::vector<GroupStatistics> group_statistics(const ProfileReport& report,
                                                            ProfileGrouping by);
// The same of a report read from its first tile, one tile's records at a time; fails with the
// reader's failure.
[[nodiscard]] std::expected<std::vector<GroupStatistics>, PackageError> group_statistics(
    ProfileReportReader& report, ProfileGrouping by);
// The same rows with numbered groups, in the same order.
[[nodiscard]] NumberedRows<GroupStatisticsOf<NumberedGroup>> numbered_group_statistics(
    const ProfileReport& report, ProfileGrouping by);
[[nodiscard]] std::expected<NumberedRows<GroupStatisticsOf<NumberedGroup>>, PackageError>
numbered_group_statistics(ProfileReportReader& report, ProfileGrouping by);

// One group in two runs.
template <class Group>
struct GroupComparisonOf {
  Group group{};
  std::size_t steps_a = 0;
  std::size_t steps_b = 0;
  std::uint64_t cycles_a = 0;
  std::uint64_t cycles_b = 0;
  // cycles_b - cycles_a. Exact: a report would need 2^31 samples to reach 2^63 cycles.
  std::int64_t delta = 0;
  // cycles_b / cycles_a; absent when cycles_a is 0.
  std::optional<double> ratio{};

  bool operator==(const GroupComparisonOf&) const = default;
};
using GroupComparison = GroupComparisonOf<ProfileGroup>;

// Every group that occurs in `a` or `b` (a group of one run only has 0 steps and cycles in the
// other), largest |delta| first; equal |delta| in group order. A step's names come from `a` when
// both runs have it. Linear in the samples apart from ordering the groups.
[[nodiscard]] std::vector<GroupComparison> compare_profiles(const ProfileReport& a,
                                                            const ProfileReport& b,
                                                            ProfileGrouping by);
// The same of two reports read from their first tiles, one tile's records at a time; fails with
// the first reader's failure. `a` is read first, then its pages are released (see
// `ProfileReportReader::release_pages`), so that two mapped reports are not held at once.
[[nodiscard]] std::expected<std::vector<GroupComparison>, PackageError> compare_profiles(
    ProfileReportReader& a, ProfileReportReader& b, ProfileGrouping by);
// The same rows with numbered groups, in the same order.
[[nodiscard]] NumberedRows<GroupComparisonOf<NumberedGroup>> numbered_compare_profiles(
    const ProfileReport& a, const ProfileReport& b, ProfileGrouping by);
[[nodiscard]] std::expected<NumberedRows<GroupComparisonOf<NumberedGroup>>, PackageError>
numbered_compare_profiles(ProfileReportReader& a, ProfileReportReader& b, ProfileGrouping by);

}  // namespace quv_package
