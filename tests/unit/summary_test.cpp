/*
 * Checks the path from a group's spans to an ordered, limited list of summaries: first covered
 * length and percentiles, then the summary built on such figures, then the comparison of
 * summaries, and last the ordering of whole groups. Groups come from finished, which derives
 * bounds and totals from the spans, while the comparison tests set figures directly through
 * summary_of. Doubles are compared exactly, so reordering the arithmetic can fail a test.
 */
#include "summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

using vessa_profile::FinishedGroup;
using vessa_profile::GroupSummary;
using vessa_profile::Interval;
using vessa_profile::SortBy;
using vessa_profile::Span;

// An interval's end is exclusive: 0 to 10 and 10 to 20 cover 20 cycles, while starting the second
// at 11 leaves cycle 10 uncovered and gives 19. The last case needs 64-bit ends, 10 cycles across
// 2^32 plus 1 at zero.
TEST(UnionLength, TouchingJoinsOverlapCountsOnce) {
  const struct {
    const char* name;
    std::vector<Interval> intervals;
    std::uint64_t expected;
  } cases[] = {
      {"empty", {}, 0},
      {"zero length", {{5, 5}}, 0},
      {"touching", {{0, 10}, {10, 20}}, 20},
      {"gap", {{0, 10}, {11, 20}}, 19},
      {"contained", {{0, 10}, {2, 3}}, 10},
      {"unsorted, equal starts", {{8, 16}, {0, 10}, {0, 8}, {10, 20}}, 20},
      {"beyond 2^32", {{4294967290U, 4294967300U}, {0, 1}}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Input may be out of order, yet the caller's list must keep the order it was given in.
    const auto before = c.intervals;
    EXPECT_EQ(vessa_profile::union_length(c.intervals), c.expected);
    EXPECT_EQ(c.intervals, before);
  }
}

// The expected values follow index (size - 1) * percentage / 100, rounded down. Four values at 95
// give 285 / 100 = 2, the third value; two give 95 / 100 = 0, so the smaller one. An empty list
// yields 0, and the largest percentage, whose plain 64-bit product would overflow, must still end
// on the last value.
TEST(Percentile, TruncatingIndexRule) {
  const std::vector<std::uint32_t> twenty = [] {
    std::vector<std::uint32_t> values(20);
    std::iota(values.begin(), values.end(), 1U);
    return values;
  }();
  const struct {
    const char* name;
    std::vector<std::uint32_t> sorted;
    std::uint64_t percentage;
    std::uint32_t expected;
  } cases[] = {
      {"empty", {}, 50, 0},
      {"single at 50", {7}, 50, 7},
      {"single at 95", {7}, 95, 7},
      {"two values give the smaller", {3, 9}, 95, 3},
      {"four at 50", {1, 2, 3, 4}, 50, 2},
      {"four at 95", {1, 2, 3, 4}, 95, 3},
      {"ten at 95 is not the largest", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 95, 9},
      {"twenty at 50", twenty, 50, 10},
      {"twenty at 95", twenty, 95, 19},
      {"zero percent", {1, 2, 3}, 0, 1},
      {"above 100 clamps to the last", {1, 2, 3}, 101, 3},
      {"largest percentage", {1, 2, 3}, std::numeric_limits<std::uint64_t>::max(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vessa_profile::percentile(c.sorted, c.percentage), c.expected);
  }
}

// The spans must not be empty, since std::ranges::min has no result for an empty range. The end of
// a span is summed in 64 bits, because a 32-bit start plus length could wrap.
FinishedGroup finished(std::string name, std::vector<Span> spans, std::uint64_t tile_count,
                       std::uint64_t phase_count) {
  FinishedGroup a;
  a.name = std::move(name);
  a.spans = std::move(spans);
  a.tile_count = tile_count;
  a.phase_count = phase_count;
  a.first_offset = std::ranges::min(a.spans, {}, &Span::start).start;
  for (const auto& span : a.spans) {
    a.work_cycles += span.length;
    a.longest = std::max(a.longest, span.length);
    a.last_offset = std::max(a.last_offset, std::uint64_t{span.start} + span.length);
  }
  return a;
}

// Both spans start at 0, so they cover 30 cycles while doing 50 cycles of work, and 50 / 30 gives
// the average of active tiles. With two samples the 95th percentile has index 0, hence 20 and not
// the maximum of 30.
TEST(GroupSummary, ParallelSamplesOnTwoTiles) {
  auto group = finished("add", {{0, 20}, {0, 30}}, 2, 2);
  const auto summary = vessa_profile::group_summary(group, 1000000000);
  // The spans stay with the group, in some order.
  std::ranges::sort(group.spans, {}, &Span::length);
  EXPECT_EQ(group.spans, (std::vector<Span>{{0, 20}, {0, 30}}));
  GroupSummary expected;
  expected.name = "add";
  expected.sample_count = 2;
  expected.tile_count = 2;
  expected.phase_count = 2;
  expected.phase_cycles = 30;
  expected.phase_ms = 0.00003;
  expected.work_cycles = 50;
  expected.average_active_tiles = 1.6666666666666667;
  expected.mean_cycles = 25.0;
  expected.p50_cycles = 20;
  expected.p95_cycles = 20;
  expected.maximum_cycles = 30;
  expected.first_offset = 0;
  expected.last_offset = 30;
  EXPECT_EQ(summary, expected);
}

// The gemm spans cover 0 to 20 once but add up to 36 cycles, so the average is 36 / 20 = 1.8.
// Sorted lengths 8, 8, 10, 10 put the percentiles at indexes 1 and 2. The idle group covers
// nothing and has a zero clock: both would be divisors, and the results must be 0.
TEST(GroupSummary, SequentialRepetitionsAndZeroLengthGroups) {
  auto gemm_group = finished("gemm", {{0, 10}, {10, 10}, {0, 8}, {8, 8}}, 2, 1);
  const auto gemm = vessa_profile::group_summary(gemm_group, 1000000000);
  EXPECT_EQ(gemm.phase_cycles, 20U);
  EXPECT_EQ(gemm.work_cycles, 36U);
  EXPECT_EQ(gemm.average_active_tiles, 1.8);
  EXPECT_EQ(gemm.mean_cycles, 9.0);
  EXPECT_EQ(gemm.p50_cycles, 8U);
  EXPECT_EQ(gemm.p95_cycles, 10U);
  EXPECT_EQ(gemm.maximum_cycles, 10U);

  auto idle_group = finished("idle", {{4, 0}, {9, 0}}, 1, 1);
  const auto idle = vessa_profile::group_summary(idle_group, 0);
  EXPECT_EQ(idle.phase_cycles, 0U);
  EXPECT_EQ(idle.average_active_tiles, 0.0);
  EXPECT_EQ(idle.mean_cycles, 0.0);
  EXPECT_EQ(idle.phase_ms, 0.0);
}

GroupSummary summary_of(std::string name, std::uint64_t phase_cycles, std::uint64_t work_cycles,
                        std::uint32_t maximum, std::uint64_t samples, std::uint64_t first_offset) {
  GroupSummary s;
  s.name = std::move(name);
  s.phase_cycles = phase_cycles;
  s.work_cycles = work_cycles;
  s.maximum_cycles = maximum;
  s.sample_count = samples;
  s.first_offset = first_offset;
  return s;
}

// The sort is stable, so summaries that compare equal would stay in input order; a missing
// tie-break therefore shows up in the names.
std::vector<std::string> names_in_order(std::vector<GroupSummary> summaries, SortBy sort_by) {
  std::ranges::stable_sort(summaries, [&](const auto& l, const auto& r) {
    return vessa_profile::compare_groups(sort_by, l, r) < 0;
  });
  std::vector<std::string> names;
  names.reserve(summaries.size());
  for (const auto& s : summaries) names.push_back(s.name);
  return names;
}

// Figures sort from largest to smallest, ties by ascending offset and then name. By samples,
// "many" leads with 99, the rest tie at 1, and "a" comes last for its offset of 3. By name, that
// offset does not hold "a" back.
TEST(CompareGroups, PrimaryKeyThenFirstOffsetThenName) {
  // Each primary field puts a different group first; "b" and "c" tie on every primary field and
  // on first_offset except where noted, so the tie-breaks show.
  const std::vector<GroupSummary> groups{
      summary_of("c", 10, 10, 5, 1, 0),   summary_of("b", 10, 10, 5, 1, 0),
      summary_of("a", 10, 10, 5, 1, 3),   summary_of("phase", 99, 1, 1, 1, 0),
      summary_of("work", 1, 99, 1, 1, 0), summary_of("max", 1, 1, 99, 1, 0),
      summary_of("many", 1, 1, 1, 99, 0)};
  const struct {
    SortBy sort_by;
    std::vector<std::string> expected;
  } cases[] = {
      {SortBy::PhaseCycles, {"phase", "b", "c", "a", "many", "max", "work"}},
      {SortBy::WorkCycles, {"work", "b", "c", "a", "many", "max", "phase"}},
      {SortBy::MaximumCycles, {"max", "b", "c", "a", "many", "phase", "work"}},
      {SortBy::Samples, {"many", "b", "c", "max", "phase", "work", "a"}},
      {SortBy::Name, {"a", "b", "c", "many", "max", "phase", "work"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort_by));
    EXPECT_EQ(names_in_order(groups, c.sort_by), c.expected);
  }
}

// The first byte of the accented name is 0xc3, or 195, above "z" at 122. Compared as signed chars
// it would be negative and sort first.
TEST(CompareGroups, NamesCompareAsUnsignedBytes) {
  const std::vector<GroupSummary> groups{
      summary_of("\xc3\xa9", 0, 0, 0, 0, 0), summary_of("z", 0, 0, 0, 0, 0),
      summary_of("Z", 0, 0, 0, 0, 0), summary_of("za", 0, 0, 0, 0, 0)};
  EXPECT_EQ(names_in_order(groups, SortBy::Name),
            (std::vector<std::string>{"Z", "z", "za", "\xc3\xa9"}));
}

// "g" and the number: built by appending, which g++ 12's -Wrestrict does not misread in an
// optimised build as it does `"g" + std::to_string(n)`.
std::string group_name_of(std::uint64_t number) {
  std::string name = "g";
  name += std::to_string(number);
  return name;
}

TEST(OrderedGroups, OrderByFiguresLimitAfterOrderingWhateverTheInputOrder) {
  // Fifty groups whose work cycles, 1 to 50 in a scrambled order, decide the order; every group
  // has spans, so the order is the summaries' and not that of empty groups' names.
  std::vector<FinishedGroup> groups;
  for (std::uint32_t i = 0; i < 50; ++i) {
    // 17 and 50 share no factor, so each value from 1 to 50 appears once: 1, 18, 35, 2 and so on.
    // Without ties, the expected order is unique.
    const std::uint32_t work = i * 17 % 50 + 1;
    groups.push_back(finished(group_name_of(work), {{i, work}}, 1, 1));
  }
  vessa_profile::Query query;
  query.sort_by = SortBy::WorkCycles;
  const auto ordered = vessa_profile::ordered_groups(groups, query, 1);
  const auto& all = ordered.summaries;
  ASSERT_EQ(all.size(), 50U);
  EXPECT_TRUE(ordered.spans.empty());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].work_cycles, 50 - i);
    EXPECT_EQ(all[i].name, group_name_of(50 - i));
  }
  // Kept, each summary's spans are its group's.
  const auto with_spans = vessa_profile::ordered_groups(groups, query, 1, true);
  EXPECT_EQ(with_spans.summaries, all);
  ASSERT_EQ(with_spans.spans.size(), 50U);
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(with_spans.spans[i].size(), 1U);
    EXPECT_EQ(with_spans.spans[i][0].length, 50 - i);
  }

  // The groups now arrive in the opposite order, and the result must not change.
  auto reversed = groups;
  std::ranges::reverse(reversed);
  EXPECT_EQ(vessa_profile::ordered_groups(reversed, query, 1).summaries, all);

  // Each result must be a prefix of the full ordering, which fails if groups are cut before
  // sorting. Limit 0 gives none, and 51 gives all 50.
  for (const std::uint64_t limit : {0U, 1U, 7U, 50U, 51U}) {
    SCOPED_TRACE(limit);
    query.limit = limit;
    const auto cut = vessa_profile::ordered_groups(groups, query, 1);
    ASSERT_EQ(cut.summaries.size(), std::min<std::uint64_t>(limit, 50));
    EXPECT_TRUE(std::equal(cut.summaries.begin(), cut.summaries.end(), all.begin()));
  }
}

}  // namespace
