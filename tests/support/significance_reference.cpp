/*
 * Compares two sets of lengths in two ways, by counting every way to split the pooled lengths and
 * by a normal approximation, to give a p-value, a shift estimate and an interval. Both routes fill
 * a LengthReference and end in fill_shift, which reads the estimate and bounds off the sorted
 * pairwise differences by rank. U and the estimate are kept doubled, so that ties and even medians
 * stay whole numbers. Both sides must hold at least one length.
 */
#include "significance_reference.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vessa_reference {

namespace {

// Twice U of `chosen` against `others`, pair by pair.
std::uint64_t u_twice(const std::vector<std::uint32_t>& others,
                      const std::vector<std::uint32_t>& chosen) {
  // A win counts 2 and a tie 1, so the result runs from 0 to twice the number of pairs.
  std::uint64_t total = 0;
  for (const auto x : chosen) {
    for (const auto y : others) total += x > y ? 2 : (x == y ? 1 : 0);
  }
  return total;
}

// Fills the estimate and, for ranks above 0, the bounds from every pair.
void fill_shift(LengthReference& result, const std::vector<std::uint32_t>& base,
                const std::vector<std::uint32_t>& current, std::uint64_t lower_rank,
                std::uint64_t upper_rank) {
  const auto differences = all_differences(base, current);
  const std::size_t pairs = differences.size();
  // Twice the median: differences 1, 2, 4, 7 give 2 + 4 = 6, for a median of 3.
  result.estimate_twice = pairs % 2 == 1 ? 2 * differences[pairs / 2]
                                         : differences[pairs / 2 - 1] + differences[pairs / 2];
  // Ranks count from 1 at either end; rank 0 leaves its bound empty.
  if (lower_rank > 0) result.lower = differences[lower_rank - 1];
  if (upper_rank > 0) result.upper = differences[pairs - upper_rank];
}

bool all_equal(const std::vector<std::uint32_t>& base, const std::vector<std::uint32_t>& current) {
  for (const auto x : base) {
    if (x != base.front() || x != current.front()) return false;
  }
  return std::ranges::all_of(current, [&](auto x) { return x == current.front(); });
}

}  // namespace

std::vector<std::int64_t> all_differences(const std::vector<std::uint32_t>& base,
                                          const std::vector<std::uint32_t>& current) {
  std::vector<std::int64_t> differences;
  for (const auto x : current) {
    for (const auto y : base) {
      // Widened to signed before subtracting, since 3 - 5 would wrap in unsigned arithmetic.
      differences.push_back(static_cast<std::int64_t>(x) - static_cast<std::int64_t>(y));
    }
  }
  std::ranges::sort(differences);
  return differences;
}

LengthReference exact_comparison(const std::vector<std::uint32_t>& base,
                                 const std::vector<std::uint32_t>& current, double alpha) {
  LengthReference result;
  result.u_twice = u_twice(base, current);
  const std::uint64_t pairs = base.size() * current.size();
  // With a single value throughout, the p-value keeps its default of 1 and the interval is the
  // point 0.
  if (all_equal(base, current)) {
    fill_shift(result, base, current, 0, 0);
    result.lower = 0;
    result.upper = 0;
    return result;
  }
  std::vector<std::uint32_t> pooled = base;
  pooled.insert(pooled.end(), current.begin(), current.end());
  // How many choices give each value of 2U.
  std::vector<double> counts(2 * pairs + 1, 0.0);
  double total = 0.0;
  const std::uint32_t size = static_cast<std::uint32_t>(pooled.size());
  // The shift needs fewer than 32 pooled lengths, and the work doubles with each one added.
  for (std::uint32_t mask = 0; mask < (1U << size); ++mask) {
    // Only splits that keep the current side's size count. For base 1, 2 and current 3, the three
    // splits give 2U of 0, 2 and 4.
    if (static_cast<std::size_t>(std::popcount(mask)) != current.size()) continue;
    std::uint64_t u = 0;  // twice U of the chosen lengths against the others, pair by pair
    for (std::uint32_t i = 0; i < size; ++i) {
      for (std::uint32_t j = 0; j < size; ++j) {
        if (((mask >> i) & 1U) == 0 || ((mask >> j) & 1U) != 0) continue;
        u += pooled[i] > pooled[j] ? 2U : (pooled[i] == pooled[j] ? 1U : 0U);
      }
    }
    counts[u] += 1.0;
    total += 1.0;
  }
  // 2U centres on `pairs`; branching keeps the unsigned subtraction from wrapping. In the example
  // above, 0 and 4 are both as far out as the observed 4, so p is 2/3.
  const auto distance = [&](std::uint64_t u) { return u > pairs ? u - pairs : pairs - u; };
  double extreme = 0.0;
  for (std::uint64_t u = 0; u <= 2 * pairs; ++u) {
    if (distance(u) >= distance(result.u_twice)) extreme += counts[u];
  }
  result.p_value = std::min(1.0, extreme / total);
  // The largest rank c whose tail of 2U beyond 2c - 2 from its end stays within alpha / 2.
  const auto rank = [&](bool from_top) {
    std::uint64_t c = 0;
    while (c < (pairs + 1) / 2) {
      double tail = 0.0;
      for (std::uint64_t x = 0; x <= 2 * c; ++x) tail += counts[from_top ? 2 * pairs - x : x];
      // The small allowance keeps rounding from rejecting a tail equal to alpha / 2.
      if (tail / total > alpha / 2 + 1e-12) break;
      ++c;
    }
    return c;
  };
  // Ties can make the counts lopsided, so each end gets its own rank: choosing one of 1, 1, 2
  // gives 2U of 1, 1 and 4.
  fill_shift(result, base, current, rank(true), rank(false));
  return result;
}

LengthReference normal_comparison(const std::vector<std::uint32_t>& base,
                                  const std::vector<std::uint32_t>& current, double alpha) {
  LengthReference result;
  std::vector<std::pair<std::uint32_t, bool>> pooled;  // length, whether the current side's
  for (const auto x : base) pooled.emplace_back(x, false);
  for (const auto x : current) pooled.emplace_back(x, true);
  std::ranges::sort(pooled);
  const double n = static_cast<double>(base.size());
  const double m = static_cast<double>(current.size());
  const double total = n + m;
  double rank_sum = 0.0;
  double ties = 0.0;
  for (std::size_t first = 0; first < pooled.size();) {
    std::size_t last = first;
    while (last < pooled.size() && pooled[last].first == pooled[first].first) ++last;
    // Positions first + 1 to last share their mean rank: in 3, 5, 5, 8 both fives get 2.5.
    const double midrank = (static_cast<double>(first + 1) + static_cast<double>(last)) / 2.0;
    const double t = static_cast<double>(last - first);
    ties += t * t * t - t;
    for (std::size_t i = first; i < last; ++i) rank_sum += pooled[i].second ? midrank : 0.0;
    first = last;
  }
  // Subtracts the smallest rank sum m lengths can have. Base 3, 5 and current 5, 8 give 6.5 - 3 =
  // 3.5, matching the pairwise count.
  const double u = rank_sum - m * (m + 1.0) / 2.0;
  result.u_twice = static_cast<std::uint64_t>(std::llround(2.0 * u));
  const double sigma = std::sqrt(n * m / 12.0 * ((total + 1.0) - ties / (total * (total - 1.0))));
  // Clamped at 0, so a U within 1/2 of its mean gives a p-value of 1.
  const double z = std::max(0.0, std::abs(u - n * m / 2.0) - 0.5) / sigma;
  result.p_value = std::min(1.0, 2.0 * (1.0 - 0.5 * std::erfc(-z / std::sqrt(2.0))));
  // The upper alpha / 2 quantile of the standard normal, by bisection on its tail.
  double low = 0.0;
  double high = 40.0;
  // The tail shrinks as `middle` grows, so a tail still too large raises `low`; alpha 0.05 ends
  // near 1.96.
  for (int i = 0; i < 200; ++i) {
    const double middle = (low + high) / 2.0;
    (0.5 * std::erfc(middle / std::sqrt(2.0)) > alpha / 2 ? low : high) = middle;
  }
  const double pairs = n * m;
  const double c = std::floor(pairs / 2.0 + 0.5 - low * sigma);
  // Capped at the same middle rank as the exact search. In the example above sigma is about 1.22,
  // so at alpha 0.05 c is floor(2.5 - 2.4) = 0 and both bounds stay empty.
  const auto rank = static_cast<std::uint64_t>(std::clamp(c, 0.0, std::floor((pairs + 1) / 2)));
  fill_shift(result, base, current, rank, rank);
  return result;
}

}  // namespace vessa_reference
