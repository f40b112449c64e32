#include "vessa_profile/activity.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::ActivityBuckets;
using vessa_profile::Query;
using Row = std::vector<std::uint64_t>;
using Histogram = std::array<std::uint64_t, vessa_profile::duration_bucket_count>;

CycleSample kernel_sample(std::string kernel, std::uint32_t start, std::uint32_t end,
                          ProfileStepKind kind = ProfileStepKind::Compute) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

// A histogram with `count` samples in each listed bucket.
Histogram histogram(std::initializer_list<std::pair<std::size_t, std::uint64_t>> counts) {
  Histogram built{};
  for (const auto& [bucket, count] : counts) built.at(bucket) = count;
  return built;
}

TEST(ActivityBuckets, EvenBucketsTheLastNoLonger) {
  const struct {
    const char* name;
    std::uint64_t span;
    std::uint64_t asked;
    ActivityBuckets expected;
  } cases[] = {
      {"no span", 0, 5, {}},
      {"no buckets asked", 10, 0, {}},
      {"one bucket", 10, 1, {1, 10, 10}},
      {"last shorter", 10, 3, {3, 4, 2}},
      {"one cycle each", 10, 10, {10, 1, 1}},
      {"more buckets than cycles", 10, 25, {10, 1, 1}},
      {"last of one cycle", 19, 10, {10, 2, 1}},
      {"fewer buckets than asked", 10, 6, {5, 2, 2}},
      {"fewer, the last shorter", 10, 4, {4, 3, 1}},
      {"beyond 2^32", 8589934590U, 7, {7, 1227133513, 1227133512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ActivityBuckets buckets = vessa_profile::activity_buckets(c.span, c.asked);
    EXPECT_EQ(buckets, c.expected);
    // The buckets tile the span exactly.
    std::uint64_t covered = 0;
    for (std::uint64_t i = 0; i < buckets.count; ++i) {
      EXPECT_EQ(vessa_profile::bucket_start(buckets, i), covered);
      covered += vessa_profile::bucket_length(buckets, i);
    }
    EXPECT_EQ(covered, buckets.count == 0 ? 0 : c.span);
    // No bucket is longer than the others, none is empty, and no more come than asked.
    EXPECT_LE(buckets.last_bucket_cycles, buckets.bucket_cycles);
    EXPECT_EQ(buckets.last_bucket_cycles == 0, buckets.count == 0);
    EXPECT_LE(buckets.count, c.asked);
  }
}

TEST(DurationBucket, PowerOfTwoEdges) {
  const struct {
    std::uint32_t length;
    std::size_t bucket;
  } cases[] = {{0, 0},
               {1, 0},
               {2, 1},
               {3, 1},
               {4, 2},
               {7, 2},
               {8, 3},
               {2147483647U, 30},
               {2147483648U, 31},
               {4294967295U, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(vessa_profile::duration_bucket(c.length), c.bucket) << c.length;
  }
}

// Two tiles whose counters both wrap during the run; the origin is tile 4's first reading,
// 8 cycles before the wrap. On the timeline, with a span of 38:
//   tile 4: a [0, 25), b [17, 17) of length 0, b [30, 38)
//   tile 2: a [5, 12)
// Cut into 4 buckets of 10, the last of 8: the first a covers two buckets whole and ends within
// the third; the second a crosses a boundary; the last b starts on the last boundary and fills
// the shorter last bucket.
ProfileReport wrapping_report() {
  constexpr std::uint32_t origin = 4294967288U;
  return {
      1000,
      {{4,
        {kernel_sample("a", origin, 17), kernel_sample("b", 17, 17), kernel_sample("b", 22, 30)}},
       {2, {kernel_sample("a", origin + 5, 4)}}}};
}

TEST(Activity, SplitsBusyCyclesAcrossBuckets) {
  // Tile 2 runs add over [0, 30), tile 3 over [10, 25): a span of 30 in 3 buckets of 10.
  const ProfileReport report{
      1000000000, {{2, {kernel_sample("add", 100, 130)}}, {3, {kernel_sample("add", 110, 125)}}}};

  const auto result = vessa_profile::activity(report, Query{}, 3);

  ASSERT_EQ(result.buckets.bucket_cycles, 10U);
  ASSERT_EQ(result.groups.size(), 1U);
  EXPECT_EQ(result.groups[0].busy_cycles, (Row{10, 20, 15}));
  ASSERT_EQ(result.tiles.size(), 2U);
  EXPECT_EQ(result.tiles[1].busy_cycles, (Row{0, 10, 5}));
  // Lengths 30 and 15: one in [16, 32), one in [8, 16).
  EXPECT_EQ(result.groups[0].duration_histogram, histogram({{3, 1}, {4, 1}}));
}

TEST(Activity, ExactBucketsAcrossBoundariesAndTheCounterWrap) {
  const ProfileReport report = wrapping_report();
  const Query query;
  const auto result = vessa_profile::activity(report, query, 4);

  EXPECT_EQ(result.query, vessa_profile::query(report, query));
  EXPECT_EQ(result.query.profile_span_cycles, 38U);
  EXPECT_EQ(result.buckets, (ActivityBuckets{4, 10, 8}));
  // Groups in the query's order: a (25 phase cycles) before b (8).
  ASSERT_EQ(result.query.groups.size(), 2U);
  ASSERT_EQ(result.query.groups[0].name, "a");
  ASSERT_EQ(result.groups.size(), 2U);
  EXPECT_EQ(result.groups[0].busy_cycles, (Row{10 + 5, 10 + 2, 5, 0}));
  EXPECT_EQ(result.groups[1].busy_cycles, (Row{0, 0, 0, 8}));
  // Lengths 25 and 7; 0 and 8.
  EXPECT_EQ(result.groups[0].duration_histogram, histogram({{4, 1}, {2, 1}}));
  EXPECT_EQ(result.groups[1].duration_histogram, histogram({{0, 1}, {3, 1}}));
  EXPECT_EQ(result.busy_cycles, (Row{15, 12, 5, 8}));
  ASSERT_EQ(result.tiles.size(), 2U);
  EXPECT_EQ(result.tiles[0].physical_tile, 2U);
  EXPECT_EQ(result.tiles[0].busy_cycles, (Row{5, 2, 0, 0}));
  EXPECT_EQ(result.tiles[1].physical_tile, 4U);
  EXPECT_EQ(result.tiles[1].busy_cycles, (Row{10, 10, 5, 8}));
}

TEST(Activity, LimitFiltersAndBucketCounts) {
  const ProfileReport report = wrapping_report();

  // The limit cuts the groups, not the total or the tiles.
  Query limited;
  limited.limit = 1;
  const auto cut = vessa_profile::activity(report, limited, 4);
  ASSERT_EQ(cut.groups.size(), 1U);
  EXPECT_EQ(cut.groups[0].busy_cycles, (Row{15, 12, 5, 0}));
  EXPECT_EQ(cut.busy_cycles, (Row{15, 12, 5, 8}));
  EXPECT_EQ(cut.tiles.size(), 2U);

  // A filter drops samples everywhere but leaves the span, which counts every sample.
  Query tile_two;
  tile_two.tiles = {2};
  const auto filtered = vessa_profile::activity(report, tile_two, 2);
  EXPECT_EQ(filtered.buckets, (ActivityBuckets{2, 19, 19}));
  EXPECT_EQ(filtered.busy_cycles, (Row{7, 0}));
  ASSERT_EQ(filtered.tiles.size(), 1U);
  EXPECT_EQ(filtered.tiles[0].physical_tile, 2U);

  // More buckets than cycles: one cycle each, so a bucket holds the tiles active in that cycle.
  const auto fine = vessa_profile::activity(report, Query{}, 1000);
  EXPECT_EQ(fine.buckets, (ActivityBuckets{38, 1, 1}));
  Row expected(38, 0);
  for (std::size_t cycle = 0; cycle < 25; ++cycle) ++expected[cycle];
  for (std::size_t cycle = 5; cycle < 12; ++cycle) ++expected[cycle];
  for (std::size_t cycle = 30; cycle < 38; ++cycle) ++expected[cycle];
  EXPECT_EQ(fine.busy_cycles, expected);

  const auto one = vessa_profile::activity(report, Query{}, 1);
  EXPECT_EQ(one.busy_cycles, (Row{40}));
  EXPECT_EQ(one.groups[0].busy_cycles, (Row{32}));

  // No buckets: empty rows, the histograms all the same.
  const auto none = vessa_profile::activity(report, Query{}, 0);
  EXPECT_EQ(none.buckets, ActivityBuckets{});
  EXPECT_TRUE(none.busy_cycles.empty());
  EXPECT_TRUE(none.groups[0].busy_cycles.empty());
  EXPECT_TRUE(none.tiles[1].busy_cycles.empty());
  EXPECT_EQ(none.groups[1].duration_histogram, histogram({{0, 1}, {3, 1}}));
}

TEST(Activity, EmptyAndZeroSpanReports) {
  EXPECT_EQ(vessa_profile::activity(ProfileReport{}, Query{}, 10), vessa_profile::ActivityReport{});

  // Only zero-length samples: a span of 0, so no buckets, but the samples are counted.
  const ProfileReport instant{1, {{1, {kernel_sample("a", 5, 5), kernel_sample("a", 5, 5)}}}};
  const auto result = vessa_profile::activity(instant, Query{}, 4);
  EXPECT_EQ(result.buckets, ActivityBuckets{});
  ASSERT_EQ(result.groups.size(), 1U);
  EXPECT_EQ(result.groups[0].duration_histogram, histogram({{0, 2}}));
  ASSERT_EQ(result.tiles.size(), 1U);
  EXPECT_TRUE(result.tiles[0].busy_cycles.empty());
}

// Busy cycles per bucket of one kind, as the figures index them.
const Row& of_kind(const vessa_profile::KindRows& rows, vessa_profile::StepKind kind) {
  return rows.at(static_cast<std::size_t>(kind));
}

// A bulk-synchronous phase on three tiles, then an idle wait on the host: tiles 0 and 1 compute
// for 10 cycles and wait at the barrier for tile 2, which computes for 30; then all exchange.
// Tile 9 holds no sample, tile 5 only the host wait, and tile 0 comes twice.
//   cycles   [0, 10) [10, 20) [20, 30) [30, 40) [40, 50)
//   tile 0   compute  sync     sync     exchange idle (its second entry)
//   tile 1   compute  sync     sync     exchange
//   tile 2   compute  compute  compute  exchange
//   tile 5                                      idle
ProfileReport barrier_report() {
  using enum ProfileStepKind;
  const auto phase = [](std::uint32_t compute_end) {
    return std::vector<CycleSample>{kernel_sample("gemm", 0, compute_end),
                                    kernel_sample("", compute_end, 30, Synchronization),
                                    kernel_sample("send", 30, 40, Exchange)};
  };
  return {1000,
          {{0, phase(10)},
           {9, {}},
           {1, phase(10)},
           {2, phase(30)},
           {5, {kernel_sample("host", 40, 50, Idle)}},
           {0, {kernel_sample("host", 40, 50, Idle)}}}};
}

TEST(Activity, BusyCyclesByKindPerTileAndInTotal) {
  using enum vessa_profile::StepKind;
  const auto result = vessa_profile::activity(barrier_report(), Query{}, 5);
  ASSERT_EQ(result.buckets, (ActivityBuckets{5, 10, 10}));
  // The barrier's waiting is synchronization, not compute, though every tile has a sample.
  EXPECT_EQ(result.busy_cycles, (Row{30, 30, 30, 30, 20}));
  EXPECT_EQ(of_kind(result.kind_busy_cycles, Compute), (Row{30, 10, 10, 0, 0}));
  EXPECT_EQ(of_kind(result.kind_busy_cycles, Synchronization), (Row{0, 20, 20, 0, 0}));
  EXPECT_EQ(of_kind(result.kind_busy_cycles, Exchange), (Row{0, 0, 0, 30, 0}));
  EXPECT_EQ(of_kind(result.kind_busy_cycles, Idle), (Row{0, 0, 0, 0, 20}));

  ASSERT_EQ(result.tiles.size(), 5U);
  const auto& tile_zero = result.tiles[0];
  EXPECT_EQ(tile_zero.physical_tile, 0U);
  // Both of tile 0's entries: the barrier, then the host wait of its second entry.
  EXPECT_EQ(tile_zero.busy_cycles, (Row{10, 10, 10, 10, 10}));
  EXPECT_EQ(tile_zero.waiting_cycles, (Row{0, 10, 10, 0, 10}));
  const auto& straggler = result.tiles[2];
  EXPECT_EQ(straggler.physical_tile, 2U);
  EXPECT_EQ(straggler.busy_cycles, (Row{10, 10, 10, 10, 0}));
  EXPECT_EQ(straggler.waiting_cycles, (Row{0, 0, 0, 0, 0}));
}

TEST(Activity, EveryKeptTileHasARowWithOrWithoutMatchedSamples) {
  const ProfileReport report = barrier_report();
  Query compute;
  compute.kind = vessa_profile::StepKind::Compute;
  Query some_tiles;
  some_tiles.tiles = {5, 9, 12};
  const struct {
    const char* name;
    Query query;
    std::vector<std::uint32_t> tiles;
    // The busy cycles of tile 5's row.
    Row tile_five;
  } cases[] = {
      {"every tile, one without samples", {}, {0, 1, 2, 5, 9}, {0, 0, 0, 0, 10}},
      {"a kind filter leaves tile 5 nothing", compute, {0, 1, 2, 5, 9}, {0, 0, 0, 0, 0}},
      {"a tile filter leaves out the others", some_tiles, {5, 9}, {0, 0, 0, 0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = vessa_profile::activity(report, c.query, 5);
    std::vector<std::uint32_t> tiles;
    for (const auto& tile : result.tiles) {
      tiles.push_back(tile.physical_tile);
      ASSERT_EQ(tile.busy_cycles.size(), 5U);
      ASSERT_EQ(tile.waiting_cycles.size(), 5U);
      if (tile.physical_tile == 5) {
        EXPECT_EQ(tile.busy_cycles, c.tile_five);
      } else if (tile.physical_tile == 9) {
        EXPECT_EQ(tile.busy_cycles, Row(5, 0));
      }
    }
    EXPECT_EQ(tiles, c.tiles);
    // Groups still exist only for matched samples.
    for (const auto& group : result.query.groups) EXPECT_GT(group.sample_count, 0U);
  }
}

}  // namespace
