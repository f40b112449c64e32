#include "span_figures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "range_selection.hpp"
#include "vessa_profile/grouping.hpp"

namespace {

using vessa_profile::Interval;
using vessa_profile::Span;
using vessa_profile::SpanBounds;
using vessa_profile::SpanFigures;
using vessa_profile::SpanStrategy;

SpanBounds bounds_of(const std::vector<Span>& spans) {
  SpanBounds bounds{std::numeric_limits<std::uint64_t>::max(), 0, 0, 0};
  for (const Span& span : spans) {
    bounds.first_offset = std::min<std::uint64_t>(bounds.first_offset, span.start);
    bounds.last_offset = std::max(bounds.last_offset, std::uint64_t{span.start} + span.length);
    bounds.work_cycles += span.length;
    bounds.longest = std::max(bounds.longest, span.length);
  }
  return bounds;
}

std::array<std::size_t, 2> positions_of(std::size_t size) {
  return {vessa_profile::percentile_index(size, 50), vessa_profile::percentile_index(size, 95)};
}

// The figures as the definitions give them: union_length over the intervals and the percentiles
// of the sorted lengths.
template <typename Item>
SpanFigures reference(const std::vector<Item>& spans) {
  std::vector<std::uint32_t> lengths;
  std::vector<Interval> intervals;
  for (const Item& span : spans) {
    lengths.push_back(span.length);
    intervals.push_back({span.start, std::uint64_t{span.start} + span.length});
  }
  std::ranges::sort(lengths);
  return {vessa_profile::union_length(intervals),
          {vessa_profile::percentile(lengths, 50), vessa_profile::percentile(lengths, 95)}};
}

std::vector<Span> random_spans(std::size_t count, std::uint32_t start_mask,
                               std::uint32_t length_mask) {
  std::vector<Span> spans;
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto bits = static_cast<std::uint32_t>(state >> 32U);
    spans.push_back({bits & start_mask, (bits >> 7U) & length_mask});
  }
  return spans;
}

TEST(SpanFigures, EveryStrategyAgreesWithTheDefinitions) {
  struct Case {
    const char* name;
    std::vector<Span> spans;
    // The strategy chosen_strategy picks, so that each is chosen where it is meant to be.
    SpanStrategy chosen;
  };
  const Case cases[] = {
      {"one span", {{7, 3}}, SpanStrategy::Sort},
      {"zero lengths", {{4, 0}, {9, 0}, {4, 0}}, SpanStrategy::Sort},
      {"touching and contained", {{8, 8}, {0, 10}, {0, 8}, {10, 10}, {2, 1}}, SpanStrategy::Sort},
      {"just below the counting threshold", random_spans(255, 0xffffU, 0xffU), SpanStrategy::Sort},
      {"starts over all 32 bits, long", random_spans(5000, 0xffffffffU, 0xffffffU),
       SpanStrategy::Cells},
      {"starts over all 32 bits, short", random_spans(5000, 0xffffffffU, 0xffffU),
       SpanStrategy::Radix},
      {"starts within 24 bits, short steps", random_spans(5000, 0xffffffU, 0x3ffU),
       SpanStrategy::Radix},
      {"few distinct lengths", random_spans(3000, 0xfffffU, 0x3U), SpanStrategy::Radix},
      {"every start zero", random_spans(1000, 0, 0xffffU), SpanStrategy::Cells},
      // Many tiles running the same work side by side, most of the stretch covered: the union is
      // taken cell by cell. Gaps leave cells partly covered; aligned starts and lengths put span
      // edges on cell edges.
      {"side by side", random_spans(5000, 0x1ffffU, 0x7ffU), SpanStrategy::Cells},
      {"side by side, with gaps",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 6000; ++i) {
           const std::uint32_t start = i * 7919U % 100000U;
           if (start / 8192U % 5U != 2U) spans.push_back({start, 500U + i * 31U % 700U});
         }
         return spans;
       }(),
       SpanStrategy::Cells},
      {"side by side, aligned",
       [] {
         auto spans = random_spans(4000, 0xffc0U, 0x7c0U);
         // Then steps apart, a power of two long or one cycle short of it, some starting a cycle
         // late.
         for (std::uint32_t i = 0; i < 300; ++i) {
           const std::uint32_t length = std::uint32_t{64} << (i / 2 % 5);
           spans.push_back({0x20000U + i * 2048 + i % 3 / 2, length - i % 2});
         }
         return spans;
       }(),
       SpanStrategy::Cells},
      // Crowded, but most spans start in cells that none covers whole: the cells give way to the
      // radix sort.
      {"crowded with ragged starts",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 4000; ++i) spans.push_back({i * 37U % 4096U, 96 + i % 64});
         return spans;
       }(),
       SpanStrategy::Cells},
      // In order of start, as one tile's spans are: swept without sorting.
      {"one tile in execution order",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 10, i % 13});
         return spans;
       }(),
       SpanStrategy::Radix},
      // Each in order, but not together: one start below the one before.
      {"two tiles in execution order, apart and side by side",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 10, i % 13});
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 10 + 5, 4});
         return spans;
       }(),
       SpanStrategy::Radix},
      {"two runs in order of start, crowded",
       [] {
         std::vector<Span> spans;
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({20000 + i * 5, 50 - i % 2});
         for (std::uint32_t i = 0; i < 2000; ++i) spans.push_back({i * 5, 40 + i % 3});
         return spans;
       }(),
       SpanStrategy::Cells},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const SpanBounds bounds = bounds_of(test.spans);
    EXPECT_EQ(vessa_profile::chosen_strategy(test.spans.size(), bounds), test.chosen);
    const SpanFigures expected = reference(test.spans);
    for (const SpanStrategy strategy :
         {SpanStrategy::Sort, SpanStrategy::Radix, SpanStrategy::Cells}) {
      if (strategy == SpanStrategy::Cells && !vessa_profile::cells_fit(test.spans.size(), bounds)) {
        continue;
      }
      SCOPED_TRACE(static_cast<int>(strategy));
      auto spans = test.spans;
      EXPECT_EQ(vessa_profile::span_figures(spans, bounds, positions_of(spans.size()), strategy),
                expected);
    }
  }
}

TEST(SpanFigures, WideSpansAgreeWithTheDefinitionsWhereverTheyLie) {
  // Spans moved past 2^32 are counted from their group's first offset with the narrow strategies;
  // a group stretching further is sorted.
  const std::vector<Span> crowded = random_spans(5000, 0xffffffffU, 0xffffffU);
  const std::vector<Span> sparse = random_spans(5000, 0xffffffffU, 0xffffU);
  for (const std::uint64_t shift :
       {std::uint64_t{0}, std::uint64_t{3} << 32U, std::uint64_t{1000000000000} + 7}) {
    for (const auto* narrow : {&crowded, &sparse}) {
      SCOPED_TRACE(std::to_string(shift) + " cycles on");
      std::vector<vessa_profile::WideSpan> wide;
      for (const Span& span : *narrow) wide.push_back({span.start + shift, span.length});
      SpanBounds bounds = bounds_of(*narrow);
      bounds.first_offset += shift;
      bounds.last_offset += shift;
      EXPECT_EQ(vessa_profile::span_figures(wide, bounds, positions_of(wide.size())),
                reference(*narrow));
    }
  }
  // Six seconds of one tile's back-to-back samples and a second tile's samples scattered over
  // them: a stretch of more than 2^32 cycles.
  std::vector<vessa_profile::WideSpan> long_run;
  for (std::uint64_t i = 0; i < 6; ++i) long_run.push_back({i * 1000000000, 1000000000});
  for (const Span& span : random_spans(3000, 0xffffffffU, 0xffffU)) {
    long_run.push_back(
        {std::uint64_t{span.start} + (span.length % 2 == 0 ? 0 : 1500000000), span.length});
  }
  SpanBounds bounds{0, 6000000000, 0, 1000000000};
  for (const auto& span : long_run) bounds.work_cycles += span.length;
  EXPECT_EQ(vessa_profile::span_figures(long_run, bounds, positions_of(long_run.size())),
            reference(long_run));
}

TEST(SelectTwo, ComparisonsAndRangesSelectTheSortedListsValues) {
  // Lists on both sides of the threshold, with repeats, a narrow and a full range of values.
  for (const std::size_t size : {1UL, 2UL, 255UL, 256UL, 257UL, 5000UL}) {
    for (const std::uint32_t mask : {0x3U, 0xffffffffU}) {
      SCOPED_TRACE(std::to_string(size) + " values under " + std::to_string(mask));
      std::vector<std::uint32_t> values;
      for (const Span& span : random_spans(size, mask, 0)) values.push_back(span.start);
      auto sorted = values;
      std::ranges::sort(sorted);
      const auto positions = positions_of(size);
      vessa_profile::RangeSelection selection;
      const auto selected =
          vessa_profile::select_two(values, sorted.front(), sorted.back(), positions, selection);
      EXPECT_EQ(selected[0], sorted[positions[0]]);
      EXPECT_EQ(selected[1], sorted[positions[1]]);
    }
  }
}

}  // namespace
