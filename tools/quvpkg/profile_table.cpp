/*
 * Renders a profile report as plain text. profile_table writes a clock line, then calls
 * append_tile for each tile. append_tile sums each sample's cycles into one tally per step kind
 * and one per kernel name, and append_rows prints each group as aligned columns, with each row's
 * share of the tile's total cycles. Kind rows follow the map's key order; kernel rows are sorted
 * by cycles and cut to top_kernel_count.
 */
#include "profile_table.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "profile_cycles.hpp"
#include "quv_package/fields.hpp"

namespace quvpkg {
namespace {

struct Tally {
  std::string name;
  std::size_t steps = 0;
  std::uint64_t cycles = 0;
};

// A tile whose samples add up to 0 cycles shows 0.0% on every row instead of dividing by zero.
double percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

void append_rows(std::string& out, std::string_view heading, const std::vector<Tally>& rows,
                 std::uint64_t tile_cycles) {
  out += fmt::format("  {:<24}{:>8}{:>14}{:>8}\n", heading, "steps", "cycles", "share");
  for (const auto& row : rows) {
    // The share column is 7 wide plus the '%' sign, so it lines up under the 8-wide "share"
    // heading.
    out += fmt::format("  {:<24}{:>8}{:>14}{:>7.1f}%\n", row.name, row.steps, row.cycles,
                       percent(row.cycles, tile_cycles));
  }
}

void append_tile(std::string& out, const quv_package::TileProfile& tile, std::uint64_t clock_hz) {
  std::uint64_t tile_cycles = 0;
  std::map<quv_package::StepKind, Tally> kinds;
  std::map<std::string, Tally> kernels;
  for (const auto& sample : tile.samples) {
    const std::uint64_t cycles = sample_cycles(sample);
    tile_cycles += cycles;
    // Each sample counts once in its kind's tally and once in its kernel's tally; operator[]
    // creates a zeroed tally the first time a key is seen.
    for (auto* tally : {&kinds[sample.step.kind], &kernels[sample.step.kernel]}) {
      ++tally->steps;
      tally->cycles += cycles;
    }
  }
  out += fmt::format("tile {}: {} steps, {} cycles", tile.physical_tile, tile.samples.size(),
                     tile_cycles);
  if (clock_hz != 0) {
    // For example, 2500 cycles at 1000000000 Hz print as 2.500 us.
    out += fmt::format(" ({:.3f} us)",
                       static_cast<double>(tile_cycles) * 1e6 / static_cast<double>(clock_hz));
  }
  out += '\n';

  std::vector<Tally> kind_rows;
  for (auto& [kind, tally] : kinds) {
    tally.name = quv_package::enumerant_name(kind).value_or("?");
    kind_rows.push_back(tally);
  }
  append_rows(out, "kind", kind_rows, tile_cycles);

  std::vector<Tally> kernel_rows;
  for (auto& [kernel, tally] : kernels) {
    tally.name = kernel.empty() ? "(no kernel)" : kernel;
    kernel_rows.push_back(tally);
  }
  // The sort is stable, so kernels with equal cycles keep the map's name order.
  std::ranges::stable_sort(kernel_rows, std::ranges::greater{}, &Tally::cycles);
  if (kernel_rows.size() > top_kernel_count) kernel_rows.resize(top_kernel_count);
  append_rows(out, "top kernels", kernel_rows, tile_cycles);
}

}  // namespace

std::string profile_table(const quv_package::ProfileReport& report) {
  std::string out = fmt::format("clock {} Hz, {} tiles\n", report.clock_hz, report.tiles.size());
  for (const auto& tile : report.tiles) {
    out += '\n';
    append_tile(out, tile, report.clock_hz);
  }
  return out;
}

}  // namespace quvpkg
