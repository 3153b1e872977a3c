/*
 * Renders a profile report as a fixed-width text table. Both public overloads run
 * summarize_profile, keeping top_group_count kernels and operations per tile, and pass the tile
 * summaries to table_of, which writes one clock line and then one block per tile through
 * append_tile. Each block is a tile header, a table of step kinds and two named tables. Headings
 * and rows share one column layout, so the columns line up. The reader overload returns the
 * summarizer's failure instead of a table.
 */
#include "profile_table.hpp"

#include <vector>

#include <fmt/format.h>

#include "printable_text.hpp"
#include "quv_package/fields.hpp"
#include "quv_package/profile_groups.hpp"
#include "quv_package/profile_summary.hpp"

namespace quvpkg {
namespace {

void append_heading(std::string& out, std::string_view heading) {
  // Column widths match append_row: 24 for the name, 8 for steps and 14 for cycles. The 8 for
  // share matches a 7-wide number plus a percent sign.
  out += fmt::format("  {:<24}{:>8}{:>14}{:>8}\n", heading, "steps", "cycles", "share");
}

void append_row(std::string& out, std::string_view name, const quv_package::CycleTally& tally) {
  // share is a fraction of the tile's time, so 0.256 prints as "   25.6%".
  out += fmt::format("  {:<24}{:>8}{:>14}{:>7.1f}%\n", name, tally.steps, tally.cycles,
                     tally.share * 100.0);
}

void append_named(std::string& out, std::string_view heading,
                  const std::vector<quv_package::NamedTally>& rows, std::string_view unnamed) {
  append_heading(out, heading);
  for (const auto& row : rows) {
    // name_label is given the label to print when a row has no name. The result is escaped because
    // names come from the report.
    const std::string name = printable_text(quv_package::name_label(row.name, unnamed));
    append_row(out, name, row.tally);
  }
}

void append_tile(std::string& out, const quv_package::TileSummary& tile) {
  out += fmt::format("tile {}: {} steps, {} cycles", tile.physical_tile, tile.steps, tile.cycles);
  // Time is printed only when the summary has it, in microseconds: 0.0025 s prints as "2500.000
  // us".
  if (tile.seconds) out += fmt::format(" ({:.3f} us)", *tile.seconds * 1e6);
  out += '\n';
  append_heading(out, "kind");
  for (const auto& kind : tile.kinds) {
    // A kind that is not a known enumerant prints as "?".
    append_row(out, quv_package::enumerant_name(kind.kind).value_or("?"), kind.tally);
  }
  append_named(out, "top kernels", tile.kernels, quv_package::no_kernel_label);
  append_named(out, "top operations", tile.operations, quv_package::no_operation_label);
}

std::string table_of(std::uint64_t clock_hz, const std::vector<quv_package::TileSummary>& tiles) {
  std::string out = fmt::format("clock {} Hz, {} tiles\n", clock_hz, tiles.size());
  for (const auto& tile : tiles) {
    out += '\n';
    append_tile(out, tile);
  }
  return out;
}

}  // namespace

std::string profile_table(const quv_package::ProfileReport& report) {
  return table_of(report.clock_hz, quv_package::summarize_profile(report, top_group_count));
}

std::expected<std::string, quv_package::PackageError> profile_table(
    quv_package::ProfileReportReader& report) {
  const auto tiles = quv_package::summarize_profile(report, top_group_count);
  if (!tiles) return std::unexpected(tiles.error());
  return table_of(report.clock_hz(), *tiles);
}

}  // namespace quvpkg
