// `quvpkg profile diff A B`: two runs compared group by group, largest change first, as the
// library's compare_profiles gives them (the Python bindings return the same rows).
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "printable_text.hpp"
#include "quv_package/profile_groups.hpp"
#include "record_file.hpp"

namespace quvpkg {
namespace {

// Only positive deltas get an explicit plus sign. For example, 120 gives "+120", -40 gives "-40"
// and 0 gives "0".
std::string signed_cycles(std::int64_t delta) {
  return delta > 0 ? fmt::format("+{}", delta) : fmt::format("{}", delta);
}

// Lays out the first shown rows as fixed-width columns; shown must not exceed rows.size(). The
// first column is as wide as the longest label or the grouping's name, whichever is longer, so the
// header lines up with every row.
std::string comparison_table(const std::vector<quv_package::GroupComparison>& rows,
                             std::size_t shown, quv_package::ProfileGrouping by) {
  std::vector<std::string> labels;
  std::size_t width = quv_package::grouping_name(by).size();
  for (std::size_t i = 0; i < shown; ++i) {
    // Labels are made printable before they are measured, so width counts the text that is
    // actually printed.
    labels.push_back(printable_text(quv_package::group_label(rows[i].group, by)));
    width = std::max(width, labels.back().size());
  }
  std::string out =
      fmt::format("{:<{}}{:>10}{:>10}{:>16}{:>16}{:>16}{:>10}\n", quv_package::grouping_name(by),
                  width, "steps_a", "steps_b", "cycles_a", "cycles_b", "delta", "ratio");
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& row = rows[i];
    out +=
        fmt::format("{:<{}}{:>10}{:>10}{:>16}{:>16}{:>16}{:>10}\n", labels[i], width, row.steps_a,
                    row.steps_b, row.cycles_a, row.cycles_b, signed_cycles(row.delta),
                    row.ratio ? fmt::format("{:.3f}", *row.ratio) : std::string("-"));
  }
  // Rows cut off by --top are counted rather than dropped silently. For example, 12 rows with
  // --top 5 end with "(7 more)".
  if (shown < rows.size()) out += fmt::format("({} more)\n", rows.size() - shown);
  return out;
}

struct ProfileDiffCommand {
  static constexpr std::string_view command_path = "profile diff";
  static constexpr std::string_view command_summary =
      "two profile reports compared by kernel, operation, kind, tile or step";

  std::string before;
  std::string after;
  std::string by = "kernel";
  // Left unset, every row is shown; a zero is refused by the option itself.
  std::optional<std::uint64_t> top;

  void add_options(CommandOptions& options) {
    options.input("A", before);
    options.input("B", after);
    options.choice("--by", by, "what to group the steps by",
                   {"kernel", "operation", "kind", "tile", "step"});
    options.number("--top", top, "show only the N largest changes",
                   {.zero_refusal = "the number of rows must not be 0"});
  }

  [[nodiscard]] CommandResult run() const {
    auto first = open_report(before);
    if (!first) return std::unexpected(first.error());
    auto second = open_report(after);
    if (!second) return std::unexpected(second.error());
    const auto grouping = *quv_package::grouping_named(by);  // the option admits only these
    const auto compared = quv_package::compare_profiles(first->reader, second->reader, grouping);
    if (!compared) {
      // A is read whole before B's first tile (a header cannot fail now), so a failure with no
      // tile of B read is A's.
      const bool in_first = second->reader.next_tile() == 0;
      return std::unexpected(file_error(in_first ? before : after, compared.error()));
    }
    const auto& rows = *compared;
    // Taking the minimum keeps a --top larger than the row count from reading past the end. For
    // example, 3 rows with --top 10 show 3.
    const std::size_t shown = std::min<std::uint64_t>(rows.size(), top.value_or(rows.size()));
    return status_after(write_output("-", comparison_table(rows, shown, grouping)));
  }
};

const CommandRegistration<ProfileDiffCommand> registration;

}  // namespace
}  // namespace quvpkg
