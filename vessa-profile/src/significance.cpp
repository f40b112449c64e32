#include "vessa_profile/significance.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <ranges>

namespace vessa_profile {

namespace {

// One side's length as a signed value, so that differences of two stay exact.
[[nodiscard]] std::int64_t at(std::span<const std::uint32_t> side, std::size_t i) noexcept {
  return static_cast<std::int64_t>(side[i]);
}

// Twice U of `current`: for each of its lengths, two per smaller base length and one per equal
// one, in one merge of the sorted sides.
[[nodiscard]] std::uint64_t u_twice_of(std::span<const std::uint32_t> base,
                                       std::span<const std::uint32_t> current) noexcept {
  std::uint64_t total = 0;
  std::size_t below = 0;  // base lengths < the current length
  std::size_t upto = 0;   // base lengths <= the current length
  for (const std::uint32_t length : current) {
    while (below < base.size() && base[below] < length) ++below;
    upto = std::max(upto, below);
    while (upto < base.size() && base[upto] <= length) ++upto;
    total += 2 * below + (upto - below);
  }
  return total;
}

// Calls `visit(size)` for each group of equal lengths of both sides pooled, in ascending order.
template <typename Visit>
void for_each_tie_group(std::span<const std::uint32_t> base, std::span<const std::uint32_t> current,
                        Visit visit) {
  std::size_t b = 0;
  std::size_t c = 0;
  while (b < base.size() || c < current.size()) {
    std::uint32_t value = 0;
    if (b == base.size()) {
      value = current[c];
    } else if (c == current.size()) {
      value = base[b];
    } else {
      value = std::min(base[b], current[c]);
    }
    std::uint64_t size = 0;
    for (; b < base.size() && base[b] == value; ++b) ++size;
    for (; c < current.size() && current[c] == value; ++c) ++size;
    visit(size);
  }
}

// The standard deviation of U under the null hypothesis, corrected for ties:
// m n / 12 * (N + 1 - sum(t^3 - t) / (N (N - 1))).
[[nodiscard]] double u_deviation(std::span<const std::uint32_t> base,
                                 std::span<const std::uint32_t> current) {
  double ties = 0.0;
  for_each_tie_group(base, current, [&](std::uint64_t size) {
    const auto t = static_cast<double>(size);
    ties += (t - 1.0) * t * (t + 1.0);
  });
  const auto n = static_cast<double>(base.size());
  const auto m = static_cast<double>(current.size());
  const double total = n + m;
  const double variance = n * m / 12.0 * (total + 1.0 - ties / (total * (total - 1.0)));
  return std::sqrt(std::max(variance, 0.0));
}

// The z with P(Z > z) = q for a standard normal Z, q in (0, 1): Acklam's rational
// approximation (relative error 1.15e-9), refined by one Halley step on erfc.
[[nodiscard]] double normal_upper_quantile(double q) {
  constexpr std::array<double, 6> a = {-3.969683028665376e+01, 2.209460984245205e+02,
                                       -2.759285104469687e+02, 1.383577518672690e+02,
                                       -3.066479806614716e+01, 2.506628277459239e+00};
  constexpr std::array<double, 5> b = {-5.447609879822406e+01, 1.615858368580409e+02,
                                       -1.556989798598866e+02, 6.680131188771972e+01,
                                       -1.328068155288572e+01};
  constexpr std::array<double, 6> c = {-7.784894002430293e-03, -3.223964580411365e-01,
                                       -2.400758277161838e+00, -2.549732539343734e+00,
                                       4.374664141464968e+00,  2.938163982698783e+00};
  constexpr std::array<double, 4> d = {7.784695709041462e-03, 3.224671290700398e-01,
                                       2.445134137142996e+00, 3.754408661907416e+00};
  constexpr double tail = 0.02425;
  const double p = 1.0 - q;  // the lower-tail probability of the answer
  const auto outer = [&](double r) {
    return (((((c[0] * r + c[1]) * r + c[2]) * r + c[3]) * r + c[4]) * r + c[5]) /
           ((((d[0] * r + d[1]) * r + d[2]) * r + d[3]) * r + 1.0);
  };
  double x = 0.0;
  if (p < tail) {
    x = outer(std::sqrt(-2.0 * std::log(p)));
  } else if (q < tail) {
    x = -outer(std::sqrt(-2.0 * std::log(q)));
  } else {
    const double s = p - 0.5;
    const double r = s * s;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * s /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  }
  const double error = 0.5 * std::erfc(x / std::sqrt(2.0)) - q;  // upper tail at x minus q
  const double u = -error * std::sqrt(2.0 * std::numbers::pi) * std::exp(x * x / 2.0);
  return x - u / (1.0 + x * u / 2.0);
}

// The distribution of twice U of a side of `chosen` lengths among the pooled `groups` (tie group
// sizes, in the order U counts "below"), as P(2U <= x) for x in [0, limit], under every choice
// of which pooled lengths are that side's being equally likely. The programme holds P(k of the
// side placed, 2U so far) and takes each group in turn: drawing a of its t lengths for the side
// is hypergeometric given what remains, and adds a * (2 * others below + t - a). Each row k
// only moves mass to rows above it, so the table is updated in place from the top row down.
template <typename Groups>
[[nodiscard]] std::vector<double> u_distribution(const Groups& groups, std::uint64_t chosen,
                                                 std::uint64_t total, std::uint64_t limit) {
  assert(chosen <= exact_test_max_samples);
  const std::size_t width = limit + 1;
  std::vector<double> table((chosen + 1) * width, 0.0);
  table[0] = 1.0;
  std::array<double, exact_test_max_samples + 1> weights{};
  std::uint64_t seen = 0;
  for (const std::uint64_t t : groups) {
    const std::uint64_t left = total - seen;  // pooled lengths not yet placed
    const std::uint64_t low_row = chosen > left ? chosen - left : 0;
    for (std::uint64_t k = std::min(chosen, seen) + 1; k-- > low_row;) {
      const std::uint64_t others = seen - k;
      if (others > total - chosen) continue;
      const std::uint64_t wanted = chosen - k;
      const std::uint64_t rest = left - t;
      const std::uint64_t first = wanted > rest ? wanted - rest : 0;
      const std::uint64_t last = std::min(t, wanted);
      // Hypergeometric weights C(t, a) C(rest, wanted - a) by their ratio from a to a + 1,
      // rescaled before they overflow, then normalized.
      double sum = 0.0;
      weights[first] = 1.0;
      for (std::uint64_t a = first; a < last; ++a) {
        weights[a + 1] = weights[a] * static_cast<double>((t - a) * (wanted - a)) /
                         static_cast<double>((a + 1) * (rest + a + 1 - wanted));
        if (weights[a + 1] > 1e280) {
          for (std::uint64_t i = first; i <= a + 1; ++i) weights[i] *= 1e-280;
        }
      }
      for (std::uint64_t a = first; a <= last; ++a) sum += weights[a];
      double* row = table.data() + k * width;
      // 2U so far is at most 2 * k * others.
      const std::uint64_t reach = std::min<std::uint64_t>(limit, 2 * k * others);
      for (std::uint64_t a = std::max<std::uint64_t>(first, 1); a <= last; ++a) {
        const std::uint64_t step = a * (2 * others + t - a);
        if (step > limit) continue;
        const double weight = weights[a] / sum;
        double* target = table.data() + (k + a) * width + step;
        const std::uint64_t end = std::min(reach, limit - step);
        for (std::uint64_t u = 0; u <= end; ++u) target[u] += row[u] * weight;
      }
      const double stay = first == 0 ? weights[0] / sum : 0.0;
      for (std::uint64_t u = 0; u <= reach; ++u) row[u] *= stay;
    }
    seen += t;
  }
  std::vector<double> cumulative(table.begin() + static_cast<std::ptrdiff_t>(chosen * width),
                                 table.end());
  std::partial_sum(cumulative.begin(), cumulative.end(), cumulative.begin());
  return cumulative;
}

// A cumulative probability compared with a tail size, allowing for the rounding of the
// programme so that an exact tie with the level counts as within it.
[[nodiscard]] bool within(double probability, double tail) noexcept {
  return probability <= tail + 1e-12;
}

// The null distribution of twice U of the current side, both tails: below(x) = P(2U <= x) and
// above(x) = P(2U >= 2 n m - x), for x up to n m.
struct ExactTails {
  std::vector<double> below;
  std::vector<double> above;
};

// The tails by the exact programme, or nothing when it would pass its bounds.
[[nodiscard]] std::optional<ExactTails> exact_tails(std::span<const std::uint32_t> base,
                                                    std::span<const std::uint32_t> current) {
  const std::uint64_t small = std::min(base.size(), current.size());
  const std::uint64_t large = std::max(base.size(), current.size());
  const std::uint64_t limit = small * large;  // the middle of 2U's range
  if (limit + 1 > exact_test_max_states / (small + 1)) return std::nullopt;
  const std::uint64_t states = (small + 1) * (limit + 1);
  std::vector<std::uint64_t> groups;
  std::uint64_t steps = 0;
  for_each_tie_group(base, current, [&](std::uint64_t size) {
    groups.push_back(size);
    steps += 1 + std::min(size, small);
  });
  if (steps > exact_test_max_work / states) return std::nullopt;
  const std::uint64_t total = small + large;
  auto ascending = u_distribution(groups, small, total, limit);
  std::vector<double> descending;
  if (std::equal(groups.begin(), groups.end(), groups.rbegin())) {
    descending = ascending;
  } else {
    descending = u_distribution(std::ranges::reverse_view(groups), small, total, limit);
  }
  // The programme counts the smaller side's U. When that is the base side, the current side's is
  // 2 n m minus it, which swaps the tails.
  if (current.size() == small) return ExactTails{std::move(ascending), std::move(descending)};
  return ExactTails{std::move(descending), std::move(ascending)};
}

// The number of pairwise differences current[i] - base[j] at most `value`: for each current
// length, the base lengths at least current[i] - value, by one pointer moving up.
[[nodiscard]] std::uint64_t count_at_most(std::span<const std::uint32_t> base,
                                          std::span<const std::uint32_t> current,
                                          std::int64_t value) noexcept {
  std::uint64_t count = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const std::int64_t floor = at(current, i) - value;
    while (j < base.size() && at(base, j) < floor) ++j;
    count += base.size() - j;
  }
  return count;
}

// The smallest pairwise difference above `value`, or `value` itself when there is none.
[[nodiscard]] std::int64_t next_difference(std::span<const std::uint32_t> base,
                                           std::span<const std::uint32_t> current,
                                           std::int64_t value) noexcept {
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  std::size_t j = 0;  // base lengths below j give differences above value
  for (std::size_t i = 0; i < current.size(); ++i) {
    const std::int64_t floor = at(current, i) - value;
    while (j < base.size() && at(base, j) < floor) ++j;
    if (j > 0) best = std::min(best, at(current, i) - at(base, j - 1));
  }
  return best == std::numeric_limits<std::int64_t>::max() ? value : best;
}

// Twice the median of a sorted, non-empty side.
[[nodiscard]] std::uint64_t median_twice(std::span<const std::uint32_t> side) noexcept {
  const std::size_t middle = side.size() / 2;
  if (side.size() % 2 == 1) return 2 * std::uint64_t{side[middle]};
  return std::uint64_t{side[middle - 1]} + side[middle];
}

// The interval's rank from each end: the largest c (at most half the pairs, rounded up) whose
// tail P(2U <= 2c - 2) stays within alpha / 2; 0 when even c = 1 does not.
[[nodiscard]] std::uint64_t exact_rank(const std::vector<double>& tail, std::uint64_t pairs,
                                       double alpha) {
  const std::uint64_t most = (pairs + 1) / 2;
  std::uint64_t rank = 0;
  while (rank < most && within(tail[2 * rank], alpha / 2)) ++rank;
  return rank;
}

// The same rank from the normal approximation with its continuity correction: the largest c
// with Phi((c - 1/2 - n m / 2) / sigma) <= alpha / 2.
[[nodiscard]] std::uint64_t normal_rank(double deviation, std::uint64_t pairs, double alpha) {
  const std::uint64_t most = (pairs + 1) / 2;
  if (!(alpha > 0.0)) return 0;
  if (alpha >= 1.0) return most;
  const double rank = std::floor(static_cast<double>(pairs) / 2.0 + 0.5 -
                                 normal_upper_quantile(alpha / 2) * deviation);
  if (!(rank > 0.0)) return 0;
  return std::min(most, static_cast<std::uint64_t>(rank));
}

}  // namespace

std::int64_t kth_difference(std::span<const std::uint32_t> base,
                            std::span<const std::uint32_t> current, std::uint64_t k) {
  if (base.empty() || current.empty()) return 0;
  // The smallest value whose count of differences at or below it reaches k, by bisection over
  // the range of differences.
  std::int64_t low = at(current, 0) - at(base, base.size() - 1);
  std::int64_t high = at(current, current.size() - 1) - at(base, 0);
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (count_at_most(base, current, middle) >= k) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

LengthComparison compare_lengths(std::span<const std::uint32_t> base,
                                 std::span<const std::uint32_t> current, double alpha) {
  LengthComparison result;
  if (base.empty() || current.empty()) return result;
  const std::uint64_t pairs = std::uint64_t{base.size()} * current.size();
  result.test.u_twice = u_twice_of(base, current);
  LengthShift& shift = result.shift.emplace();
  shift.base_median_twice = median_twice(base);

  const bool no_spread = base.front() == base.back() && current.front() == current.back() &&
                         base.front() == current.front();
  std::uint64_t lower_rank = 0;  // the lower bound is the lower_rank-th smallest difference
  std::uint64_t upper_rank = 0;  // the upper bound is the upper_rank-th largest
  if (no_spread) {
    shift.lower = 0;
    shift.upper = 0;
  } else {
    const std::uint64_t observed = result.test.u_twice;
    const std::uint64_t nearer = std::min(observed, 2 * pairs - observed);
    std::optional<ExactTails> tails;
    if (std::min(base.size(), current.size()) <= exact_test_max_samples) {
      tails = exact_tails(base, current);
      result.test.method = tails ? RankTestMethod::Exact : RankTestMethod::NormalPastBound;
    } else {
      result.test.method = RankTestMethod::Normal;
    }
    if (tails) {
      result.test.p_value = std::min(1.0, tails->below[nearer] + tails->above[nearer]);
      // A lower bound d excludes shifts below it, where U of the current side is large.
      lower_rank = exact_rank(tails->above, pairs, alpha);
      upper_rank = exact_rank(tails->below, pairs, alpha);
    } else {
      const double deviation = u_deviation(base, current);
      const double distance =
          std::max(0.0, (static_cast<double>(pairs - nearer) - 1.0) / 2.0);  // |U - nm/2| - 1/2
      result.test.p_value = std::min(1.0, std::erfc(distance / deviation / std::sqrt(2.0)));
      lower_rank = normal_rank(deviation, pairs, alpha);
      upper_rank = lower_rank;
    }
    if (lower_rank > 0) shift.lower = kth_difference(base, current, lower_rank);
    if (upper_rank > 0) shift.upper = kth_difference(base, current, pairs + 1 - upper_rank);
  }

  // The median difference: the middle one, or the mean of the middle two.
  const std::int64_t middle = kth_difference(base, current, (pairs + 1) / 2);
  // With an even count, the next difference is the middle one again when ties reach past it.
  const bool one_middle = pairs % 2 == 1 || count_at_most(base, current, middle) > pairs / 2;
  shift.estimate_twice = one_middle ? 2 * middle : middle + next_difference(base, current, middle);

  if (shift.base_median_twice > 0) {
    const auto median = static_cast<double>(shift.base_median_twice);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    shift.relative = RelativeShift{
        .estimate = static_cast<double>(shift.estimate_twice) / median,
        .lower = shift.lower ? 2.0 * static_cast<double>(*shift.lower) / median : -infinity,
        .upper = shift.upper ? 2.0 * static_cast<double>(*shift.upper) / median : infinity};
  }
  return result;
}

std::vector<double> benjamini_hochberg(std::span<const double> p_values) {
  const std::size_t count = p_values.size();
  const auto p_of = [&](std::size_t i) { return std::isnan(p_values[i]) ? 1.0 : p_values[i]; };
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return p_of(a) < p_of(b); });
  std::vector<double> adjusted(count, 1.0);
  double running = 1.0;  // the least of p * m / j over the larger ranks so far
  for (std::size_t rank = count; rank > 0; --rank) {
    const std::size_t i = order[rank - 1];
    running = std::min(running, p_of(i) * static_cast<double>(count) / static_cast<double>(rank));
    adjusted[i] = running;
  }
  return adjusted;
}

Verdict verdict(double relative_lower, double relative_upper, double adjusted_p, double threshold,
                double alpha) noexcept {
  const bool significant = adjusted_p <= alpha;
  if (significant && relative_lower > threshold) return Verdict::Slower;
  if (significant && relative_upper < -threshold) return Verdict::Faster;
  if (relative_lower >= -threshold && relative_upper <= threshold) return Verdict::Same;
  return Verdict::Unknown;
}

}  // namespace vessa_profile
