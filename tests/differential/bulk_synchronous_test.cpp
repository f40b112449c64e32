// The bulk-synchronous generator: its runs have the shape it promises, and the phase analysis
// finds the stragglers it plants.
#include "bulk_synchronous.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "phases_reference.hpp"
#include "vessa_profile/phases.hpp"
#include "vessa_profile/timeline.hpp"

namespace {

using vessa_generator::BulkSynchronousShape;
using vessa_generator::PhaseLayout;

// Generates reports from small_shape and checks both them and what vessa_profile::phases finds in
// them. The shape runs 10 phases over 3 epochs, which makes 30 barriers, and some tests change
// fields of their copy before generating. planted_stragglers and bulk_synchronous_report must be
// given the same shape, because the planted list is matched against the analysis by phase, epoch
// and tile. The last two tests rely on check_phases, where an empty text means that nothing
// differed.
BulkSynchronousShape small_shape(PhaseLayout layout) {
  return {.tiles = 64,
          .samples_per_tile = 300,
          .kernels = 40,
          .phases = 10,
          .epochs = 3,
          .layout = layout,
          .stragglers = 4,
          .straggler_barriers = 3,
          .imbalance_percent = 200,
          .seed = 7};
}

TEST(BulkSynchronous, AnalysisNamesEveryPlantedStraggler) {
  for (const auto layout : {PhaseLayout::PerSuperstep, PhaseLayout::PerKind}) {
    SCOPED_TRACE(layout == PhaseLayout::PerKind ? "phase per kind" : "phase per superstep");
    const auto shape = small_shape(layout);
    const auto planted = vessa_generator::planted_stragglers(shape);
    // 4 stragglers, each late at 3 barriers, make 12 plantings.
    ASSERT_EQ(planted.size(), 12U);
    const auto analysis =
        vessa_profile::phases(vessa_generator::bulk_synchronous_report(shape), {});
    EXPECT_EQ(analysis.barriers.size(), 30U);
    // A set, because the same tile can be planted at several barriers.
    std::set<std::uint32_t> straggler_tiles;
    for (const auto& straggler : planted) {
      straggler_tiles.insert(straggler.tile);
      const auto barrier = std::ranges::find_if(analysis.barriers, [&](const auto& b) {
        return b.phase == straggler.phase && b.epoch == straggler.epoch;
      });
      // Must stop the test on failure, since the iterator is dereferenced right after.
      ASSERT_NE(barrier, analysis.barriers.end());
      EXPECT_EQ(barrier->latecomer_tile, straggler.tile);
      // At least twice the compute of every other tile.
      for (const auto& tile : barrier->tiles) {
        if (tile.physical_tile == straggler.tile) continue;
        EXPECT_GE(barrier->max_compute_cycles, 2 * tile.cycles.compute_cycles);
      }
    }
    // The stragglers lead the tiles' ranking.
    const auto order = vessa_profile::tiles_by_lateness(analysis);
    std::set<std::uint32_t> first;
    // `order` holds indexes into analysis.tiles, not tile numbers, so each is translated first.
    // The leading places, as many as there are distinct stragglers, are compared as a set: their
    // order among themselves does not matter.
    for (std::size_t i = 0; i < straggler_tiles.size(); ++i) {
      first.insert(analysis.tiles[order[i]].physical_tile);
    }
    EXPECT_EQ(first, straggler_tiles);
  }
}

TEST(BulkSynchronous, TilesLeaveEachBarrierAtOnceAndThePathAddsUp) {
  auto shape = small_shape(PhaseLayout::PerSuperstep);
  shape.stragglers = 0;
  const auto report = vessa_generator::bulk_synchronous_report(shape);
  for (const auto& tile : report.tiles) EXPECT_EQ(tile.samples.size(), 300U);
  // The counter wraps early in the run: some tile starts before the wrap and ends after it.
  EXPECT_GT(vessa_profile::cycle_origin(report), 0xffff0000U);
  EXPECT_TRUE(vessa_test::samples_in_order(report));
  const auto analysis = vessa_profile::phases(report, {});
  for (const auto& barrier : analysis.barriers) {
    EXPECT_EQ(barrier.tile_count, 64U);
    for (const auto& tile : barrier.tiles) EXPECT_EQ(tile.release, barrier.end_offset);
  }
  const auto& path = analysis.critical_path;
  EXPECT_EQ(path.overlap_cycles, 0U);
  // With no overlap nothing on the path counts twice, so its cycles and the gaps it leaves must
  // add up to the whole span.
  EXPECT_EQ(path.cycles + path.uncovered_cycles, analysis.run.span_cycles);
  EXPECT_GT(analysis.run.wait_cycles, 0U);
}

TEST(BulkSynchronous, DeterministicForASeed) {
  const auto shape = small_shape(PhaseLayout::PerKind);
  EXPECT_EQ(vessa_generator::bulk_synchronous_report(shape),
            vessa_generator::bulk_synchronous_report(shape));
  auto other = shape;
  other.seed = 8;
  EXPECT_NE(vessa_generator::bulk_synchronous_report(shape),
            vessa_generator::bulk_synchronous_report(other));
}

TEST(BulkSynchronous, AnalysisMatchesTheReference) {
  for (const auto layout : {PhaseLayout::PerSuperstep, PhaseLayout::PerKind}) {
    auto shape = small_shape(layout);
    shape.tiles = 6;
    // 45 samples still exceed the 30 supersteps; SmallAndOddShapes covers having fewer.
    shape.samples_per_tile = 45;
    EXPECT_EQ(vessa_test::check_phases(vessa_generator::bulk_synchronous_report(shape), {}), "");
  }
}

TEST(BulkSynchronous, SmallAndOddShapes) {
  // Fewer samples than supersteps, a program too long to count in 32 bits, no tiles.
  const struct {
    const char* name;
    // 4 phases by 2 epochs are 8 supersteps, against 0 or 1 samples in the first two cases. 2^20
    // by 2^20 is 2^40, which a 32-bit product would turn into 0.
    std::uint32_t tiles, samples, phases, epochs;
  } cases[] = {{"no samples", 3, 0, 4, 2},
               {"sync only", 3, 1, 4, 2},
               {"compute and sync", 3, 2, 1, 1},
               {"huge program", 3, 5, 1U << 20, 1U << 20},
               {"no tiles", 0, 10, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields left out keep the defaults of BulkSynchronousShape. Two stragglers are requested even
    // when there are no tiles to pick from.
    const BulkSynchronousShape shape{.tiles = c.tiles,
                                     .samples_per_tile = c.samples,
                                     .phases = c.phases,
                                     .epochs = c.epochs,
                                     .stragglers = 2};
    const auto report = vessa_generator::bulk_synchronous_report(shape);
    ASSERT_EQ(report.tiles.size(), c.tiles);
    for (const auto& tile : report.tiles) EXPECT_EQ(tile.samples.size(), c.samples);
    EXPECT_EQ(vessa_test::check_phases(report, {}), "");
  }
}

}  // namespace
