// Profile samples grouped across tiles: statistics of one run and the comparison of two, which
// `quvpkg profile diff` and the Python bindings both show.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quv_package/quv_package.hpp"

namespace quv_package {
namespace {

// Builds one sample of a step, with the step's other fields left at their defaults. The groupings
// count a sample's cost as end minus start in 32-bit arithmetic, so an end below the start wraps.
// For example, 0xffffffe2 to 20 is 30 cycles up to the wrap plus 20, or 50.
CycleSample sample(std::uint32_t local_index, StepKind kind, std::string operation,
                   std::string kernel, std::uint32_t start, std::uint32_t end) {
  return {.step = {.local_index = local_index,
                   .operation = std::move(operation),
                   .kind = kind,
                   .kernel = std::move(kernel)},
          .start_cycle = start,
          .end_cycle = end};
}

// Tile 2: mm 100, dma 50 (wrapping), mm 300; tile 5: nothing named 10, mm 40.
ProfileReport run_a() {
  // Totals traced: tile 2 has 100 + 50 + 300 = 450 cycles and tile 5 has 10 + 40 = 50, making 500
  // in all. Kernel mm gathers 440 across both tiles. The idle sample leaves operation and kernel
  // empty, which exercises the placeholders.
  return {
      .clock_hz = 1,
      .tiles = {TileProfile{.physical_tile = 2,
                            .samples = {sample(0, StepKind::Compute, "fc", "mm", 0, 100),
                                        sample(1, StepKind::Exchange, "fc", "dma", 0xffffffe2, 20),
                                        sample(2, StepKind::Compute, "attn", "mm", 20, 320)}},
                TileProfile{.physical_tile = 5,
                            .samples = {sample(0, StepKind::Idle, "", "", 0, 10),
                                        sample(1, StepKind::Compute, "fc", "mm", 10, 50)}}}};
}

TEST(ProfileGroups, NamesOfGroupingsRoundTrip) {
  for (const auto by : {ProfileGrouping::kernel, ProfileGrouping::operation, ProfileGrouping::kind,
                        ProfileGrouping::tile, ProfileGrouping::step}) {
    SCOPED_TRACE(grouping_name(by));
    // Every grouping's name must parse back to that same grouping.
    EXPECT_EQ(grouping_named(grouping_name(by)), by);
  }
  // Parsing is case-sensitive, and an empty name matches nothing; both give std::nullopt rather
  // than a default grouping.
  EXPECT_EQ(grouping_named("Kernel"), std::nullopt);
  EXPECT_EQ(grouping_named(""), std::nullopt);
}

TEST(ProfileGroups, NoNameIsShownAsThePlaceholder) {
  // An empty name shows as the placeholder. A name that could be read as one is wrapped in quotes
  // without escaping inner ones: one starting with '(' as in "(x", or one already quoted. A '('
  // later in the name, as in "a (b)", leaves it bare.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "(no kernel)"},
      {"mm", "mm"},
      {"(no kernel)", "\"(no kernel)\""},
      {"(x", "\"(x\""},
      {"\"(no kernel)\"", "\"\"(no kernel)\"\""},
      {"a (b)", "a (b)"},
  };
  for (const auto& [name, label] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_label(name, no_kernel_label), label);
    // Labelling a group by kernel must give exactly what name_label gives with the kernel
    // placeholder.
    EXPECT_EQ(group_label(ProfileGroup{.kernel = name}, ProfileGrouping::kernel), label);
  }
  // A default group has empty names, so grouping by operation shows that grouping's own
  // placeholder rather than the kernel one.
  EXPECT_EQ(group_label(ProfileGroup{}, ProfileGrouping::operation), "(no operation)");
}

TEST(ProfileGroups, StatisticsOfEveryGrouping) {
  struct Case {
    ProfileGrouping by;
    std::vector<std::string> labels;  // costliest first
    std::vector<std::uint64_t> sums;
  };
  // Sums traced from run_a: by operation, attn 300, fc 100 + 50 + 40 = 190 and unnamed 10; by
  // kind, they match the kernel sums; by step, each sample is its own row. Every grouping totals
  // 500, and rows come costliest first.
  const std::vector<Case> cases{
      {ProfileGrouping::kernel, {"mm", "dma", "(no kernel)"}, {440, 50, 10}},
      {ProfileGrouping::operation, {"attn", "fc", "(no operation)"}, {300, 190, 10}},
      {ProfileGrouping::kind, {"Compute", "Exchange", "Idle"}, {440, 50, 10}},
      {ProfileGrouping::tile, {"tile 2", "tile 5"}, {450, 50}},
      {ProfileGrouping::step,
       {"tile 2 step 2", "tile 2 step 0", "tile 2 step 1", "tile 5 step 1", "tile 5 step 0"},
       {300, 100, 50, 40, 10}},
  };
  const auto report = run_a();
  for (const auto& c : cases) {
    SCOPED_TRACE(grouping_name(c.by));
    const auto rows = group_statistics(report, c.by);
    std::vector<std::string> labels;
    std::vector<std::uint64_t> sums;
    double shares = 0.0;
    for (const auto& row : rows) {
      labels.push_back(group_label(row.group, c.by));
      sums.push_back(row.sum);
      shares += row.share;
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(sums, c.sums);
    // Each share is a row's sum over the report's 500 cycles, so one grouping's shares add up to
    // one. EXPECT_DOUBLE_EQ absorbs the rounding of the floating sum.
    EXPECT_DOUBLE_EQ(shares, 1.0);
  }
}

TEST(ProfileGroups, StatisticsInterpolatePercentiles) {
  // Cycles 10, 20, ..., 100 in a shuffled order, and one sample of 7.
  ProfileReport report{.tiles = {TileProfile{.physical_tile = 0}, TileProfile{.physical_tile = 1}}};
  // The shuffled order checks that percentiles come from sorted cycles, not input order.
  for (const std::uint32_t cycles : {70U, 10U, 100U, 40U, 20U, 90U, 30U, 60U, 50U, 80U}) {
    report.tiles[0].samples.push_back(sample(0, StepKind::Compute, "", "k", 0, cycles));
  }
  // The second kernel costs 12 - 5 = 7 cycles. With one value, the mean, min, max and every
  // percentile are that value.
  report.tiles[1].samples.push_back(sample(0, StepKind::Compute, "", "one", 5, 12));

  const auto rows = group_statistics(report, ProfileGrouping::kernel);
  ASSERT_EQ(rows.size(), 2U);
  // Percentiles interpolate linearly between sorted values. p90 lies at 0.9 × 9 = 8.1, between 90
  // and 100, giving 91; p50 lies at 4.5, between 50 and 60, giving 55. p90 is checked with a
  // tolerance and then copied into the expected row, so the exact comparison cannot fail on
  // rounding.
  EXPECT_DOUBLE_EQ(rows[0].p90, 91.0);
  // The share is 550 over the report's 557 cycles, which is 550 + 7.
  EXPECT_EQ(rows[0], (GroupStatistics{.group = {.kernel = "k"},
                                      .count = 10,
                                      .sum = 550,
                                      .mean = 55.0,
                                      .min = 10,
                                      .p50 = 55.0,
                                      .p90 = rows[0].p90,
                                      .max = 100,
                                      .share = 550.0 / 557.0}));
  EXPECT_EQ(rows[1], (GroupStatistics{.group = {.kernel = "one"},
                                      .count = 1,
                                      .sum = 7,
                                      .mean = 7.0,
                                      .min = 7,
                                      .p50 = 7.0,
                                      .p90 = 7.0,
                                      .max = 7,
                                      .share = 7.0 / 557.0}));
  // A report without tiles gives no rows, not a row with a zero count.
  EXPECT_TRUE(group_statistics(ProfileReport{}, ProfileGrouping::kernel).empty());
}

TEST(ProfileGroups, StatisticsOfAReportWithoutCyclesHaveNoShare) {
  // One sample that starts and ends at cycle 4 makes the report's total zero. The row still counts
  // the sample, and its share is 0.0 rather than a division by zero.
  const ProfileReport report{
      .tiles = {TileProfile{.samples = {sample(0, StepKind::Idle, "", "", 4, 4)}}}};
  const auto rows = group_statistics(report, ProfileGrouping::tile);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].count, 1U);
  EXPECT_EQ(rows[0].share, 0.0);
}

TEST(ProfileGroups, ComparisonCoversGroupsOfEitherRunLargestChangeFirst) {
  auto b = run_a();
  b.tiles[0].samples[0].end_cycle = 40;  // mm on tile 2: 100 -> 40
  b.tiles[0].samples[1].step.kernel = "copy";
  b.tiles[1].samples.pop_back();  // mm on tile 5 gone

  // In run b, mm has 40 + 300 = 340 over 2 steps, copy takes the 50-cycle exchange sample, and the
  // unnamed step keeps 10. delta is b minus a and ratio is b over a: mm gets -100 and 340/440, and
  // the unchanged group comes last with ratio 1.
  const auto rows = compare_profiles(run_a(), b, ProfileGrouping::kernel);
  EXPECT_EQ(
      rows,
      (std::vector<GroupComparison>{
          {.group = {.kernel = "mm"},
           .steps_a = 3,
           .steps_b = 2,
           .cycles_a = 440,
           .cycles_b = 340,
           .delta = -100,
           .ratio = 340.0 / 440.0},
          // Equal |delta| in name order; a group of one run only has no ratio or 0.
          {.group = {.kernel = "copy"}, .steps_b = 1, .cycles_b = 50, .delta = 50},
          {.group = {.kernel = "dma"}, .steps_a = 1, .cycles_a = 50, .delta = -50, .ratio = 0.0},
          {.group = {.kernel = ""},
           .steps_a = 1,
           .steps_b = 1,
           .cycles_a = 10,
           .cycles_b = 10,
           .delta = 0,
           .ratio = 1.0},
      }));
}

TEST(ProfileGroups, ComparisonByStepKeepsTheStepsOfTheFirstRun) {
  auto b = run_a();
  b.tiles[1].samples[0].step.kernel = "renamed";
  // The idle step on tile 5 now costs 11 instead of 10, and its kernel is renamed.
  b.tiles[1].samples[0].end_cycle = 11;
  const auto rows = compare_profiles(run_a(), b, ProfileGrouping::step);
  ASSERT_EQ(rows.size(), 5U);
  // Step groups are matched by tile and index, and the row keeps run a's fields, so the kernel is
  // empty rather than "renamed". Its delta of 1 is the largest change, so it comes first.
  EXPECT_EQ(rows[0].group, (ProfileGroup{.physical_tile = 5, .kind = StepKind::Idle}));
  EXPECT_EQ(rows[0].delta, 1);
  // Unchanged steps in tile and index order.
  EXPECT_EQ(group_label(rows[1].group, ProfileGrouping::step), "tile 2 step 0");
  // The last row is the last unchanged step by tile then index: tile 5, step 1, named as in run a.
  EXPECT_EQ(rows[4].group, (ProfileGroup{.physical_tile = 5,
                                         .local_index = 1,
                                         .kind = StepKind::Compute,
                                         .operation = "fc",
                                         .kernel = "mm"}));
}

TEST(ProfileGroups, ComparisonOfEmptyRuns) {
  EXPECT_TRUE(compare_profiles(ProfileReport{}, ProfileReport{}, ProfileGrouping::tile).empty());
  // With an empty first run, every tile of run_a is new. Tile 2 leads with delta 450 and has no
  // ratio, since run a has nothing to divide by.
  const auto rows = compare_profiles(ProfileReport{}, run_a(), ProfileGrouping::tile);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].delta, 450);
  EXPECT_EQ(rows[0].ratio, std::nullopt);
}

TEST(ProfileGroups, ReportsReadATileAtATimeGiveTheSameRows) {
  // Names that outgrow a string's own buffer, so that a reused tile record overwrites the texts
  // that the groups seen so far were made from.
  ProfileReport a = run_a();
  // A copy of tile 2 as tile 9 gives the readers a third tile that repeats every name.
  a.tiles.push_back(a.tiles[0]);
  a.tiles.back().physical_tile = 9;
  a.tiles[0].samples[0].step.kernel = "a kernel name longer than any inline buffer";
  ProfileReport b = a;
  // Run b has its first two tiles swapped and one sample fewer on its last tile, so the two runs'
  // groups differ.
  std::swap(b.tiles[0], b.tiles[1]);
  b.tiles[2].samples.pop_back();
  const auto bytes_a = testing_support::written(a);
  const auto bytes_b = testing_support::written(b);
  for (const auto by : {ProfileGrouping::kernel, ProfileGrouping::operation, ProfileGrouping::kind,
                        ProfileGrouping::tile, ProfileGrouping::step}) {
    SCOPED_TRACE(grouping_name(by));
    // Each grouping gets fresh readers over the written bytes. Statistics and comparisons computed
    // through them must equal those over the in-memory reports.
    auto reader_a = ProfileReportReader::open(bytes_a);
    auto reader_b = ProfileReportReader::open(bytes_b);
    ASSERT_TRUE(reader_a && reader_b);
    EXPECT_EQ(group_statistics(*reader_a, by), group_statistics(a, by));
    // The comparison gets a newly opened reader, so it does not depend on the state the statistics
    // left the first one in.
    reader_a = ProfileReportReader::open(bytes_a);
    EXPECT_EQ(compare_profiles(*reader_a, *reader_b, by), compare_profiles(a, b, by));
  }
  auto reader = ProfileReportReader::open(bytes_a);
  // The per-tile summary read through a reader must also match the in-memory one.
  EXPECT_EQ(summarize_profile(*reader, 1), summarize_profile(a, 1));
}

TEST(ProfileGroups, NumberedRowsKeepEachNameOnceAndAreTheNamedRows) {
  auto b = run_a();
  // Renaming the exchange kernel gives the comparison a name found only in run b.
  b.tiles[0].samples[1].step.kernel = "copy";
  for (const auto by : {ProfileGrouping::kernel, ProfileGrouping::operation, ProfileGrouping::kind,
                        ProfileGrouping::tile, ProfileGrouping::step}) {
    SCOPED_TRACE(grouping_name(by));
    // Turns a numbered group back into a named one through the names table. at throws on an index
    // out of range, which fails the test.
    const auto named_group = [](const NumberedGroup& group, const std::vector<std::string>& names) {
      return ProfileGroup{.physical_tile = group.physical_tile,
                          .local_index = group.local_index,
                          .kind = group.kind,
                          .operation = names.at(group.operation),
                          .kernel = names.at(group.kernel)};
    };
    // The names table holds the empty name at index 0, and holds every name only once.
    const auto distinct_from_empty = [](const std::vector<std::string>& names) {
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names[0], "");
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    };
    const auto numbered = numbered_group_statistics(run_a(), by);
    distinct_from_empty(numbered.names);
    const auto rows = group_statistics(run_a(), by);
    ASSERT_EQ(numbered.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto row = numbered.rows[i];
      // Row i of each numbered table names the same group as row i of the named table, so the
      // order must match too.
      EXPECT_EQ(named_group(row.group, numbered.names), rows[i].group);
      EXPECT_EQ(row.count, rows[i].count);
      EXPECT_EQ(row.sum, rows[i].sum);
      // p90 is compared exactly, since both tables are expected to compute it the same way.
      EXPECT_EQ(row.p90, rows[i].p90);
    }
    const auto compared = numbered_compare_profiles(run_a(), b, by);
    distinct_from_empty(compared.names);
    const auto comparisons = compare_profiles(run_a(), b, by);
    ASSERT_EQ(compared.rows.size(), comparisons.size());
    for (std::size_t i = 0; i < comparisons.size(); ++i) {
      EXPECT_EQ(named_group(compared.rows[i].group, compared.names), comparisons[i].group);
      EXPECT_EQ(compared.rows[i].delta, comparisons[i].delta);
    }
  }
}

TEST(ProfileGroups, ManyGroupsOfEqualCostInGroupOrder) {
  // Thousands of steps and dozens of kernels, first seen out of order, most of equal cost; tile
  // 3 twice, so its steps cost double. Checked against groups kept in ordered maps.
  ProfileReport report;
  // Tile 3 is listed twice and its step keys repeat, so each of its steps gathers two samples and
  // costs double.
  for (const std::uint32_t tile : {7U, 3U, 5U, 3U}) {
    auto& samples = report.tiles.emplace_back(TileProfile{.physical_tile = tile}).samples;
    for (std::uint32_t i = 0; i < 700; ++i) {
      // Indices run down from 699, so steps are first seen in the reverse of their key order.
      const std::uint32_t index = 699 - i;
      // Since 7 and 45 share no factor, (i × 7) mod 45 reaches all 45 kernels in the order k0, k7,
      // k14, and so on. A step costs 1 to 3 cycles by index mod 3, so most groups tie.
      samples.push_back(sample(index, StepKind::Compute, "", "k" + std::to_string((i * 7) % 45), 0,
                               1 + index % 3));
    }
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> step_sums;
  std::map<std::string, std::uint64_t> kernel_sums;
  for (const auto& tile : report.tiles) {
    for (const auto& s : tile.samples) {
      // These are reference sums. std::map keeps keys ascending: (tile, index) numerically, and
      // kernel names in string order, so k10 comes before k2.
      step_sums[{tile.physical_tile, s.step.local_index}] += s.end_cycle - s.start_cycle;
      kernel_sums[s.step.kernel] += s.end_cycle - s.start_cycle;
    }
  }
  // Costliest first, then in key order: a stable sort of the maps' ascending entries.
  const auto costliest_first = [](const auto& sums) {
    // decay_t strips the const reference so the map's key_type can be named.
    std::vector<std::pair<typename std::decay_t<decltype(sums)>::key_type, std::uint64_t>> order(
        sums.begin(), sums.end());
    std::ranges::stable_sort(order,
                             [](const auto& a, const auto& b) { return a.second > b.second; });
    return order;
  };
  const auto steps = group_statistics(report, ProfileGrouping::step);
  const auto expected_steps = costliest_first(step_sums);
  ASSERT_EQ(steps.size(), expected_steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Equal-cost steps must follow tile then index order, not the order in which they were first
    // seen.
    EXPECT_EQ(std::pair(steps[i].group.physical_tile, steps[i].group.local_index),
              expected_steps[i].first);
    EXPECT_EQ(steps[i].sum, expected_steps[i].second);
  }
  const auto kernels = group_statistics(report, ProfileGrouping::kernel);
  const auto expected_kernels = costliest_first(kernel_sums);
  ASSERT_EQ(kernels.size(), expected_kernels.size());
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    // Equal-cost kernels must follow the string order of their names.
    EXPECT_EQ(kernels[i].group.kernel, expected_kernels[i].first);
    EXPECT_EQ(kernels[i].sum, expected_kernels[i].second);
  }
}

TEST(ProfileGroups, ASummaryOfOneTileRanksTiesAsTheTablesDo) {
  // Equal cycles under names whose bytes order otherwise when read as signed ('\xc3' of "é"),
  // with the unnamed group and names that people see quoted or below '('.
  ProfileReport report{.clock_hz = 1, .tiles = {TileProfile{.physical_tile = 4}}};
  const std::vector<std::string> names{"\xc3\xa9", "z", "!x", "", "(x", "\"q"};
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    // Sample i takes kernel names[i] and operation names[(i + 2) mod 6]. Either grouping therefore
    // sees each name once, at 8 cycles each, so all six rows tie.
    report.tiles[0].samples.push_back(
        sample(i, StepKind::Compute, names[(i + 2) % names.size()], names[i], 0, 8));
  }
  // summarize_profile gives one summary per tile; the report's only tile is tile 4.
  const auto summary = summarize_profile(report).at(0);
  for (const auto& [by, ranked] : {std::pair{ProfileGrouping::kernel, summary.kernels},
                                   std::pair{ProfileGrouping::operation, summary.operations}}) {
    std::vector<std::string> summarized;
    for (const auto& row : ranked) summarized.push_back(row.name);
    std::vector<std::string> tabled;
    for (const auto& row : group_statistics(report, by)) {
      tabled.push_back(by == ProfileGrouping::kernel ? row.group.kernel : row.group.operation);
    }
    // Ties rank by the names' raw bytes read as unsigned: empty, then '!' 0x21, '"' 0x22, '('
    // 0x28, 'z' 0x7a, and 0xc3 last. This is not the order of their shown labels.
    EXPECT_EQ(summarized, (std::vector<std::string>{"", "!x", "\"q", "(x", "z", "\xc3\xa9"}));
    // The summary's ranking must agree with group_statistics for both groupings.
    EXPECT_EQ(tabled, summarized);
  }
}

}  // namespace
}  // namespace quv_package
