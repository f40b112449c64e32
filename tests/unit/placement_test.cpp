/*
 * Builds small profile reports by hand and checks where their samples land on a timeline when the
 * 32-bit cycle counter wraps. The same report goes through matched_samples, query and activity
 * under both placements: one folds start offsets into a single counter period, the other
 * accumulates them along a tile's sample order. The results also carry a TimelineCheck, whose
 * default value means that nothing was flagged. Its four values read as the number of flagged
 * samples, then the tile index, physical tile and sample index of the first one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vessa_profile/activity.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/selection.hpp"
#include "vessa_profile/timeline.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::Placement;
using vessa_profile::Query;
using vessa_profile::SampleOrder;
using vessa_profile::TimelineCheck;

// A compute sample of kernel "k" between two counter readings.
CycleSample run(std::uint32_t start, std::uint32_t end) {
  CycleSample sample;
  sample.step.kind = ProfileStepKind::Compute;
  sample.step.kernel = std::string(1, 'k');
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

// One tile running `count` samples of `length` cycles back to back from reading 0.
ProfileReport back_to_back(std::uint32_t count, std::uint32_t length) {
  TileProfile tile{4, {}};
  for (std::uint32_t i = 0; i < count; ++i) {
    // The product is formed in 64 bits and then cut to 32, as a wrapping counter would read: for i
    // = 5 and 10^9 cycles, 5,000,000,000 becomes 705,032,704. The end, start + length, wraps in
    // the same way, so the fifth sample runs from 4,000,000,000 to 705,032,704.
    const auto start = static_cast<std::uint32_t>(std::uint64_t{i} * length);
    tile.samples.push_back(run(start, start + length));
  }
  // At 10^9 Hz a sample of 10^9 cycles lasts one second, hence the 6000 ms expected of six
  // samples.
  return {1000000000, {tile}};
}

std::vector<std::uint64_t> offsets_of(const std::vector<vessa_profile::MatchedSample>& samples) {
  std::vector<std::uint64_t> offsets;
  for (const auto& sample : samples) offsets.push_back(sample.offset);
  return offsets;
}

TEST(Placement, SixSecondsOfBackToBackSamples) {
  // Six samples of 10^9 cycles: the counter wraps during the fifth, so the sixth starts at reading
  // 5 * 10^9 - 2^32 = 705,032,704, where counter-period placement puts it, below the fifth.
  const ProfileReport report = back_to_back(6, 1000000000);
  Query query;
  query.sample_limit = 1;

  const auto folded =
      vessa_profile::matched_samples(report, query, SampleOrder::Report, Placement::CounterPeriod);
  EXPECT_EQ(
      offsets_of(folded.samples),
      (std::vector<std::uint64_t>{0, 1000000000, 2000000000, 3000000000, 4000000000, 705032704}));
  EXPECT_EQ(folded.timeline, (TimelineCheck{1, 0, 4, 5}));

  const auto placed =
      vessa_profile::matched_samples(report, query, SampleOrder::Report, Placement::ExecutionOrder);
  EXPECT_EQ(
      offsets_of(placed.samples),
      (std::vector<std::uint64_t>{0, 1000000000, 2000000000, 3000000000, 4000000000, 5000000000}));
  EXPECT_EQ(placed.samples.back().end_offset, 6000000000U);
  EXPECT_EQ(placed.timeline, TimelineCheck{});

  // The query's figures follow the offsets: the whole run is busy, once.
  const auto answer = vessa_profile::query(report, query, Placement::ExecutionOrder);
  EXPECT_EQ(answer.timeline, TimelineCheck{});
  EXPECT_EQ(answer.report.profile_span_cycles, 6000000000U);
  EXPECT_EQ(answer.report.profile_span_ms, 6000.0);
  ASSERT_EQ(answer.report.groups.size(), 1U);
  EXPECT_EQ(answer.report.groups[0].phase_cycles, 6000000000U);
  EXPECT_EQ(answer.report.groups[0].work_cycles, 6000000000U);
  EXPECT_EQ(answer.report.groups[0].average_active_tiles, 1.0);
  EXPECT_EQ(answer.report.groups[0].last_offset, 6000000000U);
  // The six samples are equally long and on one tile, so a limit of one keeps the earliest, at
  // offset 0.
  ASSERT_EQ(answer.report.samples.size(), 1U);
  EXPECT_EQ(answer.report.samples[0].offset, 0U);

  // Folded onto one period the sixth sample overlaps the first two: 5 * 10^9 busy cycles.
  const auto period = vessa_profile::query(report, query, Placement::CounterPeriod);
  // Leaving out the placement argument gives the counter-period figures.
  EXPECT_EQ(period.report, vessa_profile::query(report, query));
  // The fifth sample starts at 4 * 10^9 and its end is not folded, so the span reaches 5 * 10^9.
  // The sixth covers 705,032,704 to 1,705,032,704, which is already busy.
  EXPECT_EQ(period.report.profile_span_cycles, 5000000000U);
  EXPECT_EQ(period.report.groups[0].phase_cycles, 5000000000U);
  EXPECT_EQ(period.timeline, (TimelineCheck{1, 0, 4, 5}));

  // An instant of the sixth second finds the sixth sample only along the execution order.
  query.at_offset = 5500000000;
  EXPECT_EQ(
      vessa_profile::query(report, query, Placement::ExecutionOrder).report.matched_sample_count,
      1U);
  // On the folded timeline the last end is at 5 * 10^9, so nothing covers 5.5 * 10^9.
  EXPECT_EQ(vessa_profile::query(report, query).matched_sample_count, 0U);
}

TEST(Placement, ActivityBucketsCutTheWholeRun) {
  const ProfileReport report = back_to_back(6, 1000000000);
  const auto placed = vessa_profile::activity(report, Query{}, 6, Placement::ExecutionOrder);
  EXPECT_EQ(placed.timeline, TimelineCheck{});
  // The run of 6 * 10^9 cycles divides evenly into 6 buckets, so each sample fills exactly one.
  EXPECT_EQ(placed.activity.buckets.bucket_cycles, 1000000000U);
  EXPECT_EQ(placed.activity.busy_cycles, std::vector<std::uint64_t>(6, 1000000000));
  ASSERT_EQ(placed.activity.tiles.size(), 1U);
  EXPECT_EQ(placed.activity.tiles[0].busy_cycles, std::vector<std::uint64_t>(6, 1000000000));

  const auto folded = vessa_profile::activity(report, Query{}, 6, Placement::CounterPeriod);
  EXPECT_EQ(folded.activity, vessa_profile::activity(report, Query{}, 6));
  EXPECT_EQ(folded.timeline.count, 1U);
}

TEST(TimelineCheck, FlagsWhatEachPlacementCannotPlace) {
  constexpr std::uint32_t half = 0x80000000U;
  // Both checks compare starts within one tile. For starts 100, 90 and 80 the counter-period
  // offsets are 0, 2^32 - 10 and 2^32 - 20, so just sample 2 falls below its predecessor. Along
  // the execution order both steps have a forward distance of 2^32 - 10, past half the circle, so
  // two are flagged, from sample 1 on. The half-circle cases show that the distance runs from
  // start to start: from the end at 10, a start at 2^31 would still be under half.
  const struct {
    const char* name;
    std::vector<TileProfile> tiles;
    TimelineCheck counter_period;
    TimelineCheck execution_order;
  } cases[] = {
      {"no samples", {{3, {}}}, {}, {}},
      {"in order, with a wrap at the end",
       {{3, {run(4294967000U, 4294967290U), run(4294967290U, 10), run(10, 20)}}},
       {},
       {}},
      {"starts before the previous ones: the first, 2^32 - 10 from the origin, looks later",
       {{3, {run(100, 110), run(90, 95), run(80, 85)}}},
       {1, 0, 3, 2},
       {2, 0, 3, 1}},
      {"a forward distance just under half the circle is a step forward",
       {{3, {run(0, 10), run(half - 1, half)}}},
       {},
       {}},
      {"a forward distance of half the circle may be a step back",
       {{3, {run(0, 10), run(half, half + 1)}}},
       {},
       {1, 0, 3, 1}},
      {"the first flagged tile is named by index and number; empty tiles count in the index",
       {{3, {run(0, 10), run(10, 20)}},
        {8, {}},
        {5, {run(50, 60), run(40, 45)}},
        {6, {run(7, 8), run(1, 2)}}},
       {2, 2, 5, 1},
       {2, 2, 5, 1}},
      {"each tile starts afresh: a later tile that starts earlier is not flagged",
       {{3, {run(1000, 1010)}}, {5, {run(0, 10), run(10, 20)}}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileReport report{1, c.tiles};
    EXPECT_EQ(vessa_profile::query(report, Query{}, Placement::CounterPeriod).timeline,
              c.counter_period);
    EXPECT_EQ(vessa_profile::query(report, Query{}, Placement::ExecutionOrder).timeline,
              c.execution_order);
    // Unmatched samples are checked too: the check is the report's, not the query's.
    Query none;
    none.kernel = "absent";
    EXPECT_EQ(
        vessa_profile::matched_samples(report, none, SampleOrder::Time, Placement::ExecutionOrder)
            .timeline,
        c.execution_order);
  }
}

}  // namespace
