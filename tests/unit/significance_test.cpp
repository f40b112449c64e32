/*
 * Checks the statistics that decide whether one set of sample lengths is longer than another. Most
 * rank tests run compare_lengths and hold its test, shift estimate and interval against either
 * hand-worked numbers or the slower reference functions, which enumerate arrangements or apply the
 * normal approximation. The remaining tests cover kth_difference, the adjustment of a list of
 * p-values, and the verdict drawn from an interval and an adjusted p-value. The lengths passed in
 * are sorted in ascending order throughout, so new cases should keep to that.
 */
#include "vessa_profile/significance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "significance_reference.hpp"

namespace {

using vessa_profile::compare_lengths;
using vessa_profile::LengthComparison;
using vessa_profile::RankTestMethod;
using vessa_profile::Verdict;

using Lengths = std::vector<std::uint32_t>;

// Sorted lengths drawn from few values, so that ties are many: `distinct` values spaced by
// `step` from `origin`.
Lengths tied_sample(std::mt19937& random, std::size_t size, std::uint32_t origin,
                    std::uint32_t distinct, std::uint32_t step) {
  // The bounds are inclusive, so `distinct` must be at least 1; with 0 the subtraction would wrap
  // to the largest 32-bit value.
  std::uniform_int_distribution<std::uint32_t> pick(0, distinct - 1);
  Lengths lengths(size);
  for (auto& length : lengths) length = origin + pick(random) * step;
  std::ranges::sort(lengths);
  return lengths;
}

// Doubled values stay whole where ties or an even number of differences give halves, so they are
// compared exactly. The p-value gets an absolute and a relative tolerance of 1e-9. A missing shift
// ends this helper before it is dereferenced, but the calling test carries on.
void expect_matches(const LengthComparison& got, const vessa_reference::LengthReference& want) {
  EXPECT_EQ(got.test.u_twice, want.u_twice);
  EXPECT_NEAR(got.test.p_value, want.p_value, 1e-9 + 1e-9 * want.p_value);
  ASSERT_TRUE(got.shift.has_value());
  EXPECT_EQ(got.shift->estimate_twice, want.estimate_twice);
  EXPECT_EQ(got.shift->lower, want.lower);
  EXPECT_EQ(got.shift->upper, want.upper);
}

TEST(RankTest, FourAgainstFourAllLongerIsTwoInSeventy) {
  // Complete separation of 4 and 4 is 1 of the C(8, 4) = 70 arrangements at each end, whether
  // the lengths tie within a side or not.
  const Lengths spread_base = {100, 101, 102, 103};
  const Lengths spread_current = {120, 121, 122, 123};
  const Lengths tied_base = {100, 100, 100, 100};
  const Lengths tied_current = {120, 120, 120, 120};
  for (const auto& [base, current] :
       {std::pair{spread_base, spread_current}, std::pair{tied_base, tied_current}}) {
    const auto result = compare_lengths(base, current, 0.05);
    EXPECT_EQ(result.test.method, RankTestMethod::Exact);
    // All 4 * 4 = 16 pairs have the longer length in current, so U is 16.
    EXPECT_EQ(result.test.u_twice, 32U);
    EXPECT_NEAR(result.test.p_value, 2.0 / 70.0, 1e-12);
    ASSERT_TRUE(result.shift && result.shift->relative);
    // The spread differences run from 17 to 23 around a median of 20, and the tied ones are all
    // 20; twice that is 40.
    EXPECT_EQ(result.shift->estimate_twice, 40);
    // P(U = 0) = 1/70 lies within 2.5 %, P(U <= 1) = 2/70 does not: the extreme differences.
    EXPECT_EQ(result.shift->lower, current.front() - std::int64_t{base.back()});
    // The widening to 64 bits keeps the subtraction signed. The spread sides give 120 - 103 = 17
    // and 123 - 100 = 23, the tied sides 20 twice.
    EXPECT_EQ(result.shift->upper, current.back() - std::int64_t{base.front()});
  }
  const auto tied = compare_lengths(tied_base, tied_current, 0.05);
  EXPECT_DOUBLE_EQ(tied.shift->relative->estimate, 0.2);
  EXPECT_DOUBLE_EQ(tied.shift->relative->lower, 0.2);
  // At 1 % even the extreme arrangement is too likely: the interval is unbounded.
  const auto strict = compare_lengths(tied_base, tied_current, 0.01);
  // Each end may hold 0.5 %, and 1/70 is about 1.4 %. The bounds in cycles are then empty, while
  // the relative ones become infinities.
  EXPECT_FALSE(strict.shift->lower.has_value());
  EXPECT_FALSE(strict.shift->upper.has_value());
  EXPECT_EQ(strict.shift->relative->lower, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(strict.shift->relative->upper, std::numeric_limits<double>::infinity());
}

TEST(RankTest, NoSpreadAndIdenticalSides) {
  for (const std::size_t size : {1UL, 4UL, 60UL}) {
    SCOPED_TRACE(size);
    const Lengths same(size, 500);
    // When all pooled lengths are equal, the tie-corrected variance is 0 and a normal score would
    // be 0/0, yet the p-value must be exactly 1. Sizes 1 and 60 put this on both sides of the
    // limit of 50.
    const auto flat = compare_lengths(same, Lengths(size + 3, 500), 0.05);
    EXPECT_EQ(flat.test.p_value, 1.0);
    EXPECT_EQ(flat.shift->estimate_twice, 0);
    EXPECT_EQ(flat.shift->lower, 0);
    EXPECT_EQ(flat.shift->upper, 0);
    EXPECT_EQ(flat.shift->relative, (vessa_profile::RelativeShift{0.0, 0.0, 0.0}));
    Lengths spread(size);
    for (std::size_t i = 0; i < size; ++i) spread[i] = static_cast<std::uint32_t>(10 + i / 2);
    const auto identical = compare_lengths(spread, spread, 0.05);
    EXPECT_EQ(identical.test.p_value, 1.0);
    EXPECT_EQ(identical.shift->estimate_twice, 0);
    // An empty bound means unbounded and passes here as 0. One length against one has just 2
    // arrangements, too few to bound a 95 % interval.
    EXPECT_LE(identical.shift->lower.value_or(0), 0);
    EXPECT_GE(identical.shift->upper.value_or(0), 0);
  }
}

TEST(RankTest, EmptySideAndZeroMedian) {
  const auto empty = compare_lengths({}, Lengths{1, 2, 3}, 0.05);
  EXPECT_EQ(empty.test.p_value, 1.0);
  EXPECT_FALSE(empty.shift.has_value());
  // A base median of 0 has no relative shift; the shift in cycles stays.
  const auto zero = compare_lengths(Lengths{0, 0, 0}, Lengths{5, 6, 7}, 0.05);
  ASSERT_TRUE(zero.shift);
  EXPECT_EQ(zero.shift->estimate_twice, 12);
  EXPECT_FALSE(zero.shift->relative.has_value());
}

TEST(RankTest, ExactAgainstEveryArrangement) {
  // Small sides of 1 to 7 lengths over 2 to 5 values, so most pooled groups are ties and the
  // conditional distribution is far from the untied one; the sides overlap by a random offset.
  std::mt19937 random(36);
  std::uniform_int_distribution<std::size_t> size(1, 7);
  std::uniform_int_distribution<std::uint32_t> distinct(2, 5);
  std::uniform_int_distribution<std::uint32_t> offset(0, 3);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The order in which the arguments draw from the generator is unspecified, so the samples of a
    // round may differ between compilers. The expectations are computed from the samples, so they
    // do not depend on it.
    const Lengths base = tied_sample(random, size(random), 1000, distinct(random), 7);
    // Shifting by multiples of the step 7 keeps both sides on the same values, so ties across the
    // sides occur too.
    const Lengths current =
        tied_sample(random, size(random), 1000 + 7 * offset(random), distinct(random), 7);
    for (const double alpha : {0.05, 0.2, 0.5}) {
      const auto got = compare_lengths(base, current, alpha);
      EXPECT_EQ(got.test.method, RankTestMethod::Exact);
      expect_matches(got, vessa_reference::exact_comparison(base, current, alpha));
    }
  }
}

TEST(RankTest, NormalAgainstTextbook) {
  // Above 50 a side the approximation; heavy ties make the correction matter.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(51, 140);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const Lengths base = tied_sample(random, size(random), 2000, 12, 3);
    // The shift cycles through 0, 3, 6 and 9 cycles, so rounds without a true difference are
    // included.
    const Lengths current = tied_sample(random, size(random),
                                        static_cast<std::uint32_t>(2000 + 3 * (round % 4)), 12, 3);
    const auto got = compare_lengths(base, current, 0.05);
    EXPECT_EQ(got.test.method, RankTestMethod::Normal);
    expect_matches(got, vessa_reference::normal_comparison(base, current, 0.05));
  }
}

TEST(RankTest, LargeSidesStayBounded) {
  // 50 distinct lengths against 50 stay exact; against 300 distinct ones the programme would
  // pass its bound on work, against 2,000 its bound on states: both take the approximation, and
  // say so.
  std::mt19937 random(11);
  Lengths small(50);
  std::iota(small.begin(), small.end(), 300U);
  Lengths other(50);
  std::iota(other.begin(), other.end(), 310U);
  EXPECT_EQ(compare_lengths(small, other, 0.05).test.method, RankTestMethod::Exact);
  Lengths wide(300);
  std::iota(wide.begin(), wide.end(), 200U);
  const auto past_work = compare_lengths(wide, small, 0.05);
  EXPECT_EQ(past_work.test.method, RankTestMethod::NormalPastBound);
  expect_matches(past_work, vessa_reference::normal_comparison(wide, small, 0.05));
  // These 2,000 lengths take at most 80 values, from 290 to 369. Here the large side is current,
  // whereas above the larger side was base.
  const Lengths large = tied_sample(random, 2000, 290, 80, 1);
  const auto got = compare_lengths(small, large, 0.05);
  EXPECT_EQ(got.test.method, RankTestMethod::NormalPastBound);
  expect_matches(got, vessa_reference::normal_comparison(small, large, 0.05));
}

TEST(KthDifference, EveryRankAgainstEveryPair) {
  // Lengths at both ends of the 32-bit range, where a difference needs 33 bits.
  std::mt19937 random(3);
  constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  std::uniform_int_distribution<std::size_t> size(1, 9);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The highest value drawn is top - 40 + 5 * 8 = top, so nothing wraps. The two conditions
    // combine both ends: round 0 sets low base against high current, round 1 the reverse, and
    // rounds 2 and 3 put both sides at the same end.
    const std::uint32_t origin = round % 2 == 0 ? 0 : top - 40;
    Lengths base = tied_sample(random, size(random), origin, 6, 8);
    Lengths current = tied_sample(random, size(random), round % 3 == 0 ? top - 40 : 0, 6, 8);
    const auto differences = vessa_reference::all_differences(base, current);
    // Ranks count from 1, so rank k is element k - 1 of the reference list.
    for (std::size_t k = 1; k <= differences.size(); ++k) {
      EXPECT_EQ(vessa_profile::kth_difference(base, current, k), differences[k - 1]);
    }
  }
}

TEST(BenjaminiHochberg, TextbookLists) {
  struct Case {
    std::string name;
    std::vector<double> p;
    std::vector<double> q;
  };
  // Each p-value is multiplied by the list size over its rank, then lowered to the least such
  // product at its own or a higher rank. In "four", 0.01 has rank 2 and gives 0.01 * 4 / 2 = 0.02,
  // while 0.03 has rank 3 and gives 0.04. Results come back in input order, and a NaN comes out as
  // 1.
  const Case cases[] = {
      {"four", {0.01, 0.04, 0.03, 0.005}, {0.02, 0.04, 0.04, 0.02}},
      {"monotone step", {0.05, 0.01, 0.9}, {0.075, 0.03, 0.9}},
      {"clamped at one", {0.8, 0.9, 1.0, std::nan("")}, {1.0, 1.0, 1.0, 1.0}},
      {"empty", {}, {}},
  };
  for (const auto& [name, p, q] : cases) {
    SCOPED_TRACE(name);
    const auto adjusted = vessa_profile::benjamini_hochberg(p);
    ASSERT_EQ(adjusted.size(), q.size());
    for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(adjusted[i], q[i], 1e-12);
  }
  // The 15 p-values of Benjamini and Hochberg's example: 4 are discoveries at 0.05.
  const std::vector<double> example = {0.0001, 0.0004, 0.0019, 0.0095, 0.0201,
                                       0.0278, 0.0298, 0.0344, 0.0459, 0.3240,
                                       0.4262, 0.5719, 0.6528, 0.7590, 1.0000};
  const auto adjusted = vessa_profile::benjamini_hochberg(example);
  // The fourth gives 0.0095 * 15 / 4 = 0.0356; the fifth gives 0.0201 * 15 / 5 = 0.0603, and no
  // later product is lower than that.
  EXPECT_EQ(std::ranges::count_if(adjusted, [](double q) { return q <= 0.05; }), 4);
  // The definition, term by term.
  for (std::size_t i = 0; i < example.size(); ++i) {
    // Starting at 1 supplies the cap. Using j + 1 as the rank relies on the example being in
    // ascending order.
    double least = 1.0;
    for (std::size_t j = i; j < example.size(); ++j) {
      least = std::min(least, example[j] * 15.0 / static_cast<double>(j + 1));
    }
    EXPECT_NEAR(adjusted[i], least, 1e-12);
  }
}

TEST(Verdict, IntervalThresholdAndSignificance) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    double lower;
    double upper;
    double adjusted_p;
    Verdict expected;
  };
  // Slower and Faster need the whole interval strictly beyond the threshold of 0.05 and an
  // adjusted p-value of at most 0.01. Same needs the interval within the threshold, edges
  // included, whatever the p-value: 0.001 and 0.9 both give it. Anything else is Unknown,
  // including a NaN bound.
  const Case cases[] = {
      {"slower", 0.08, 0.12, 0.001, Verdict::Slower},
      {"faster", -0.2, -0.06, 0.001, Verdict::Faster},
      {"beyond but not significant", 0.08, 0.12, 0.2, Verdict::Unknown},
      {"touching the threshold", 0.05, 0.12, 0.001, Verdict::Unknown},
      {"within", -0.03, 0.04, 0.001, Verdict::Same},
      {"within at the edges", -0.05, 0.05, 0.9, Verdict::Same},
      {"straddling", 0.02, 0.09, 0.001, Verdict::Unknown},
      {"unbounded", 0.08, infinity, 0.001, Verdict::Slower},
      {"unbounded below", -infinity, 0.01, 0.5, Verdict::Unknown},
      {"significant at alpha", 0.08, 0.12, 0.01, Verdict::Slower},
      {"not a number", std::nan(""), 0.01, 0.001, Verdict::Unknown},
  };
  for (const auto& [name, lower, upper, adjusted_p, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vessa_profile::verdict(lower, upper, adjusted_p, 0.05, 0.01), expected);
  }
}

}  // namespace
