// Profile samples grouped across tiles: statistics of one run and the comparison of two, which
// `quvpkg profile diff` and the Python bindings both show.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quv_package/quv_package.hpp"

namespace quv_package {
namespace {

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
    EXPECT_EQ(grouping_named(grouping_name(by)), by);
  }
  EXPECT_EQ(grouping_named("Kernel"), std::nullopt);
  EXPECT_EQ(grouping_named(""), std::nullopt);
}

TEST(ProfileGroups, NoNameIsShownAsThePlaceholder) {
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
    EXPECT_EQ(group_label(ProfileGroup{.kernel = name}, ProfileGrouping::kernel), label);
  }
  EXPECT_EQ(group_label(ProfileGroup{}, ProfileGrouping::operation), "(no operation)");
}

TEST(ProfileGroups, StatisticsOfEveryGrouping) {
  struct Case {
    ProfileGrouping by;
    std::vector<std::string> labels;  // costliest first
    std::vector<std::uint64_t> sums;
  };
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
    EXPECT_DOUBLE_EQ(shares, 1.0);
  }
}

TEST(ProfileGroups, StatisticsInterpolatePercentiles) {
  // Cycles 10, 20, ..., 100 in a shuffled order, and one sample of 7.
  ProfileReport report{.tiles = {TileProfile{.physical_tile = 0}, TileProfile{.physical_tile = 1}}};
  for (const std::uint32_t cycles : {70U, 10U, 100U, 40U, 20U, 90U, 30U, 60U, 50U, 80U}) {
    report.tiles[0].samples.push_back(sample(0, StepKind::Compute, "", "k", 0, cycles));
  }
  report.tiles[1].samples.push_back(sample(0, StepKind::Compute, "", "one", 5, 12));

  const auto rows = group_statistics(report, ProfileGrouping::kernel);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_DOUBLE_EQ(rows[0].p90, 91.0);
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
  EXPECT_TRUE(group_statistics(ProfileReport{}, ProfileGrouping::kernel).empty());
}

TEST(ProfileGroups, StatisticsOfAReportWithoutCyclesHaveNoShare) {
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
  b.tiles[1].samples[0].end_cycle = 11;
  const auto rows = compare_profiles(run_a(), b, ProfileGrouping::step);
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[0].group, (ProfileGroup{.physical_tile = 5, .kind = StepKind::Idle}));
  EXPECT_EQ(rows[0].delta, 1);
  // Unchanged steps in tile and index order.
  EXPECT_EQ(group_label(rows[1].group, ProfileGrouping::step), "tile 2 step 0");
  EXPECT_EQ(rows[4].group, (ProfileGroup{.physical_tile = 5,
                                         .local_index = 1,
                                         .kind = StepKind::Compute,
                                         .operation = "fc",
                                         .kernel = "mm"}));
}

TEST(ProfileGroups, ComparisonOfEmptyRuns) {
  EXPECT_TRUE(compare_profiles(ProfileReport{}, ProfileReport{}, ProfileGrouping::tile).empty());
  const auto rows = compare_profiles(ProfileReport{}, run_a(), ProfileGrouping::tile);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].delta, 450);
  EXPECT_EQ(rows[0].ratio, std::nullopt);
}

TEST(ProfileGroups, ReportsReadATileAtATimeGiveTheSameRows) {
  // Names that outgrow a string's own buffer, so that a reused tile record overwrites the texts
  // that the groups seen so far were made from.
  ProfileReport a = run_a();
  a.tiles.push_back(a.tiles[0]);
  a.tiles.back().physical_tile = 9;
  a.tiles[0].samples[0].step.kernel = "a kernel name longer than any inline buffer";
  ProfileReport b = a;
  std::swap(b.tiles[0], b.tiles[1]);
  b.tiles[2].samples.pop_back();
  const auto bytes_a = testing_support::written(a);
  const auto bytes_b = testing_support::written(b);
  for (const auto by : {ProfileGrouping::kernel, ProfileGrouping::operation, ProfileGrouping::kind,
                        ProfileGrouping::tile, ProfileGrouping::step}) {
    SCOPED_TRACE(grouping_name(by));
    auto reader_a = ProfileReportReader::open(bytes_a);
    auto reader_b = ProfileReportReader::open(bytes_b);
    ASSERT_TRUE(reader_a && reader_b);
    EXPECT_EQ(group_statistics(*reader_a, by), group_statistics(a, by));
    reader_a = ProfileReportReader::open(bytes_a);
    EXPECT_EQ(compare_profiles(*reader_a, *reader_b, by), compare_profiles(a, b, by));
  }
  auto reader = ProfileReportReader::open(bytes_a);
  EXPECT_EQ(summarize_profile(*reader, 1), summarize_profile(a, 1));
}

}  // namespace
}  // namespace quv_package
