// Per-tile profile summaries: wrap-aware durations, tallies by kind, kernel and operation, and
// the costliest-first order that both the tool and the Python bindings show.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quv_package/quv_package.hpp"

namespace quv_package {
namespace {

CycleSample sample(StepKind kind, std::string kernel, std::string operation, std::uint32_t start,
                   std::uint32_t end) {
  return {.step = {.operation = std::move(operation), .kind = kind, .kernel = std::move(kernel)},
          .start_cycle = start,
          .end_cycle = end};
}

// Each case is the end minus the start, taken modulo 2^32. 100..150 gives 50, and an equal start
// and end give 0. 0xffffff00..0x300 wraps once: 0x100 cycles up to the wrap plus 0x300 after it
// make 0x400. 1..0 gives 0xffffffff, a full turn less one, and never a negative count.
TEST(ProfileSummary, WrappedCounterCountsOneWrap) {
  struct Case {
    std::uint32_t start, end, cycles;
  };
  // The first and last cases are the wrap cases; the middle two show that an ordinary difference
  // is left as it is.
  for (const Case& c : {Case{100, 150, 50}, Case{150, 150, 0}, Case{0xffffff00, 0x300, 0x400},
                        Case{1, 0, 0xffffffff}}) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(sample_cycles(sample(StepKind::Idle, "", "", c.start, c.end)), c.cycles);
  }
}

TEST(ProfileSummary, StartOffsetsAddWrapAwareDifferences) {
  // Starts 0xfffffff0, 0x10 and 0x30 give offsets of 0, then 0x20 (across the wrap), then 0x20
  // more, which is 0x40. Each offset adds the wrap-aware gap between two starts, so the one-cycle
  // length of the last sample plays no part.
  const TileProfile tile{.physical_tile = 3,
                         .samples = {sample(StepKind::Compute, "", "", 0xfffffff0, 0x10),
                                     sample(StepKind::Compute, "", "", 0x10, 0x30),
                                     sample(StepKind::Compute, "", "", 0x30, 0x31)}};
  EXPECT_EQ(sample_start_offsets(tile), (std::vector<std::uint64_t>{0, 0x20, 0x40}));
  // A tile with no samples gives no offsets, not a single 0.
  EXPECT_TRUE(sample_start_offsets(TileProfile{}).empty());
}

TEST(ProfileSummary, TalliesEachTileByKindKernelAndOperation) {
  // At 1000 Hz the tile's 1000 cycles make 1.0 second, and every share is a whole number of
  // tenths. The second tile is empty.
  const ProfileReport report{
      .clock_hz = 1000,
      .tiles = {TileProfile{.physical_tile = 4,
                            .samples = {sample(StepKind::Compute, "mm", "fc", 0, 600),
                                        sample(StepKind::Exchange, "dma", "fc", 600, 700),
                                        sample(StepKind::Compute, "mm", "attn", 700, 900),
                                        sample(StepKind::Idle, "", "", 900, 1000)}},
                TileProfile{.physical_tile = 9, .samples = {}}}};
  const auto summaries = summarize_profile(report);
  ASSERT_EQ(summaries.size(), 2u);

  const TileSummary& tile = summaries[0];
  EXPECT_EQ(tile.physical_tile, 4u);
  EXPECT_EQ(tile.steps, 4u);
  EXPECT_EQ(tile.cycles, 1000u);
  EXPECT_EQ(tile.seconds, 1.0);
  // Kinds keep the enumerant order, not the cost order: Compute's 800 cycles come after Exchange's
  // 100. Synchronization has no step, so it gets no row.
  EXPECT_EQ(tile.kinds, (std::vector<KindTally>{{StepKind::Exchange, {1, 100, 0.1}},
                                                {StepKind::Compute, {2, 800, 0.8}},
                                                {StepKind::Idle, {1, 100, 0.1}}}));
  // Costliest first; equal costs in name order, the unnamed group included.
  EXPECT_EQ(tile.kernels, (std::vector<NamedTally>{
                              {"mm", {2, 800, 0.8}}, {"", {1, 100, 0.1}}, {"dma", {1, 100, 0.1}}}));
  // "fc" sums a 600-cycle compute step and a 100-cycle exchange step across kinds and kernels.
  EXPECT_EQ(tile.operations,
            (std::vector<NamedTally>{
                {"fc", {2, 700, 0.7}}, {"attn", {1, 200, 0.2}}, {"", {1, 100, 0.1}}}));

  // Because the clock is known, the empty tile's time is 0.0 rather than absent. Its counts stay 0
  // and its lists stay empty.
  EXPECT_EQ(summaries[1], (TileSummary{.physical_tile = 9, .seconds = 0.0}));
}

TEST(ProfileSummary, TopKeepsTheCostliestAndNoClockGivesNoTime) {
  ProfileReport report{.clock_hz = 0, .tiles = {TileProfile{.physical_tile = 0, .samples = {}}}};
  // Kernels k0..k7 cost 10, 20, ..., 80 cycles, one step each.
  for (std::uint32_t i = 0; i < 8; ++i) {
    report.tiles[0].samples.push_back(
        sample(StepKind::Compute, "k" + std::to_string(i), "op", 0, 10 * (i + 1)));
  }
  // A limit of 3 keeps k7, k6 and k5 (80, 70 and 60 cycles).
  const auto summaries = summarize_profile(report, 3);
  ASSERT_EQ(summaries.size(), 1u);
  // A clock of 0 gives no time at all, rather than 0 seconds.
  EXPECT_EQ(summaries[0].seconds, std::nullopt);
  ASSERT_EQ(summaries[0].kernels.size(), 3u);
  EXPECT_EQ(summaries[0].kernels[0].name, "k7");
  EXPECT_EQ(summaries[0].kernels[2].name, "k5");
  // The single operation takes all eight steps: 10+20+...+80 = 360 cycles, a share of 1.0. The
  // limit trims rows, not the totals inside them.
  EXPECT_EQ(summaries[0].operations, (std::vector<NamedTally>{{"op", {8, 360, 1.0}}}));
  // A limit of 0 leaves no kernel rows.
  EXPECT_TRUE(summarize_profile(report, 0)[0].kernels.empty());
}

// The rows of one tile's names as a sorted map tallies them, costliest first, ties by name.
std::vector<NamedTally> tallied(const TileProfile& tile, std::string ProfileStep::*name) {
  // The map visits names in ascending order. The stable sort by cycles then leaves equal costs in
  // name order, with "" first.
  std::map<std::string, CycleTally> tallies;
  std::uint64_t total = 0;
  for (const auto& one : tile.samples) {
    auto& tally = tallies[one.step.*name];
    ++tally.steps;
    tally.cycles += sample_cycles(one);
    total += sample_cycles(one);
  }
  std::vector<NamedTally> rows;
  for (auto& [text, tally] : tallies) {
    // The share divides by the whole tile's cycles. A tile with no samples makes no rows, so it
    // never divides.
    tally.share = static_cast<double>(tally.cycles) / static_cast<double>(total);
    rows.push_back({text, tally});
  }
  std::ranges::stable_sort(rows, [](const NamedTally& a, const NamedTally& b) {
    return a.tally.cycles > b.tally.cycles;
  });
  return rows;
}

TEST(ProfileSummary, ManyNamesAndATileAfterALargerOneTallyAsAMapDoes) {
  // Enough names that the tallies grow several times, equal costs among them, then a small tile
  // that shares some names with the large one before it.
  ProfileReport report{.clock_hz = 1,
                       .tiles = {TileProfile{.physical_tile = 0, .samples = {}},
                                 TileProfile{.physical_tile = 1, .samples = {}}}};
  // 300 kernel names (k0..k99 three times, the rest twice) and 40 operation names, plus "" for
  // every fifth sample. Lengths of 1..13 cycles make many equal totals.
  for (std::uint32_t i = 0; i < 700; ++i) {
    report.tiles[0].samples.push_back(sample(StepKind::Compute, "k" + std::to_string(i % 300),
                                             i % 5 == 0 ? "" : "op" + std::to_string(i % 40), 0,
                                             1 + i % 13));
  }
  // Six 7-cycle samples reuse k0 and k1, so any tally left over from the larger tile would show up
  // here.
  for (std::uint32_t i = 0; i < 6; ++i) {
    report.tiles[1].samples.push_back(
        sample(StepKind::Idle, "k" + std::to_string(i % 2), "op" + std::to_string(i), 0, 7));
  }
  const auto summaries = summarize_profile(report);
  ASSERT_EQ(summaries.size(), 2u);
  for (std::size_t tile = 0; tile < 2; ++tile) {
    SCOPED_TRACE(tile);
    // The summary's rows must match the map-based tallies exactly, order included.
    EXPECT_EQ(summaries[tile].kernels, tallied(report.tiles[tile], &ProfileStep::kernel));
    EXPECT_EQ(summaries[tile].operations, tallied(report.tiles[tile], &ProfileStep::operation));
  }
}

}  // namespace
}  // namespace quv_package
