#include "summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

using vessa_profile::Accumulator;
using vessa_profile::GroupSummary;
using vessa_profile::Interval;
using vessa_profile::SortBy;
using vessa_profile::Span;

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
    const auto before = c.intervals;
    EXPECT_EQ(vessa_profile::union_length(c.intervals), c.expected);
    EXPECT_EQ(c.intervals, before);
  }
}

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

Accumulator accumulator(std::vector<Span> spans, std::uint64_t tile_count,
                        std::uint64_t phase_count) {
  Accumulator a;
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

TEST(GroupSummary, ParallelSamplesOnTwoTiles) {
  const auto summary =
      vessa_profile::group_summary("add", accumulator({{0, 20}, {0, 30}}, 2, 2), 1000000000);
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

TEST(GroupSummary, SequentialRepetitionsAndZeroLengthGroups) {
  const auto gemm = vessa_profile::group_summary(
      "gemm", accumulator({{0, 10}, {10, 10}, {0, 8}, {8, 8}}, 2, 1), 1000000000);
  EXPECT_EQ(gemm.phase_cycles, 20U);
  EXPECT_EQ(gemm.work_cycles, 36U);
  EXPECT_EQ(gemm.average_active_tiles, 1.8);
  EXPECT_EQ(gemm.mean_cycles, 9.0);
  EXPECT_EQ(gemm.p50_cycles, 8U);
  EXPECT_EQ(gemm.p95_cycles, 10U);
  EXPECT_EQ(gemm.maximum_cycles, 10U);

  const auto idle = vessa_profile::group_summary("idle", accumulator({{4, 0}, {9, 0}}, 1, 1), 0);
  EXPECT_EQ(idle.phase_cycles, 0U);
  EXPECT_EQ(idle.average_active_tiles, 0.0);
  EXPECT_EQ(idle.mean_cycles, 0.0);
  EXPECT_EQ(idle.phase_ms, 0.0);
}

TEST(GroupSummary, LargeGroupsAgreeWithSortingEverything) {
  // Groups large enough for the radix sort and the percentile selection, checked against a full
  // sort of the durations and union_length over the intervals.
  const auto spans_of = [](std::size_t count, std::uint32_t start_mask, std::uint32_t length_mask) {
    std::vector<Span> spans;
    std::uint64_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const auto bits = static_cast<std::uint32_t>(state >> 32U);
      spans.push_back({bits & start_mask, (bits >> 7U) & length_mask});
    }
    return spans;
  };
  const struct {
    const char* name;
    std::vector<Span> spans;
  } cases[] = {
      {"starts over all 32 bits", spans_of(5000, 0xffffffffU, 0xffffffU)},
      {"starts within 24 bits, short steps", spans_of(5000, 0xffffffU, 0x3ffU)},
      {"few distinct durations", spans_of(3000, 0xfffffU, 0x3U)},
      {"every start zero", spans_of(1000, 0, 0xffffU)},
      {"just below the radix threshold", spans_of(255, 0xffffU, 0xffU)},
      // Many tiles running the same work side by side, most of the stretch covered: the union is
      // taken cell by cell. Gaps leave cells partly covered; aligned starts and lengths put span
      // edges on cell edges.
      {"side by side", spans_of(5000, 0x1ffffU, 0x7ffU)},
      {"side by side, with gaps",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 6000; ++i) {
           const std::uint32_t start = i * 7919U % 100000U;
           if (start / 8192U % 5U != 2U) spans.push_back({start, 500U + i * 31U % 700U});
         }
         return spans;
       }()},
      {"side by side, aligned",
       [&] {
         auto spans = spans_of(4000, 0xffc0U, 0x7c0U);
         // Then steps apart, a power of two long or one cycle short of it, some starting a cycle
         // late.
         for (std::uint32_t i = 0; i < 300; ++i) {
           const std::uint32_t length = std::uint32_t{64} << (i / 2 % 5);
           spans.push_back({0x20000U + i * 2048 + i % 3 / 2, length - i % 2});
         }
         return spans;
       }()},
      {"one tile in execution order",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 10, i % 13});
         return spans;
       }()},
      // Each in order, but not together: one start below the one before.
      {"two tiles in execution order, apart and side by side",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 10, i % 13});
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 10 + 5, 4});
         return spans;
       }()},
      {"two runs in order of start, crowded",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({20000 + i * 5, 50 - i % 2});
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 5, 40 + i % 3});
         return spans;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> durations;
    std::vector<Interval> intervals;
    for (const auto& span : c.spans) {
      durations.push_back(span.length);
      intervals.push_back({span.start, std::uint64_t{span.start} + span.length});
    }
    std::ranges::sort(durations);
    const auto summary = vessa_profile::group_summary("g", accumulator(c.spans, 1, 1), 1);
    EXPECT_EQ(summary.sample_count, c.spans.size());
    EXPECT_EQ(summary.phase_cycles, vessa_profile::union_length(intervals));
    EXPECT_EQ(summary.p50_cycles, vessa_profile::percentile(durations, 50));
    EXPECT_EQ(summary.p95_cycles, vessa_profile::percentile(durations, 95));
    EXPECT_EQ(summary.maximum_cycles, durations.back());
  }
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

std::vector<std::string> names_in_order(std::vector<GroupSummary> summaries, SortBy sort_by) {
  std::ranges::stable_sort(summaries, [&](const auto& l, const auto& r) {
    return vessa_profile::compare_groups(sort_by, l, r) < 0;
  });
  std::vector<std::string> names;
  for (const auto& s : summaries) names.push_back(s.name);
  return names;
}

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

TEST(CompareGroups, NamesCompareAsUnsignedBytes) {
  const std::vector<GroupSummary> groups{
      summary_of("\xc3\xa9", 0, 0, 0, 0, 0), summary_of("z", 0, 0, 0, 0, 0),
      summary_of("Z", 0, 0, 0, 0, 0), summary_of("za", 0, 0, 0, 0, 0)};
  EXPECT_EQ(names_in_order(groups, SortBy::Name),
            (std::vector<std::string>{"Z", "z", "za", "\xc3\xa9"}));
}

TEST(OrderedGroups, LimitAfterOrderingAndIndependentOfTableOrder) {
  const auto table = [] {
    vessa_profile::GroupTable groups;
    for (std::uint32_t i = 0; i < 50; ++i) {
      groups.by_name.emplace(std::to_string(i), accumulator({{i % 5, i % 7}}, 1, 1));
    }
    return groups;
  };
  vessa_profile::Query query;
  query.sort_by = SortBy::WorkCycles;
  const auto all = vessa_profile::ordered_groups(table(), query, 1);
  ASSERT_EQ(all.size(), 50U);

  // A table with another bucket count iterates in another order; the result must not change.
  auto rehashed = table();
  rehashed.by_name.rehash(1024);
  EXPECT_EQ(vessa_profile::ordered_groups(std::move(rehashed), query, 1), all);

  for (const std::uint64_t limit : {0U, 1U, 7U, 50U, 51U}) {
    SCOPED_TRACE(limit);
    query.limit = limit;
    const auto cut = vessa_profile::ordered_groups(table(), query, 1);
    ASSERT_EQ(cut.size(), std::min<std::uint64_t>(limit, 50));
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), all.begin()));
  }
}

}  // namespace
