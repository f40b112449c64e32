// The statistics of a regression verdict: whether two multisets of sample lengths differ (the
// two-sided Mann-Whitney U test), by how much (the Hodges-Lehmann shift and its
// distribution-free confidence interval), the Benjamini-Hochberg correction over many rows, and
// the verdict that combines them.
//
// Lengths are unsigned 32-bit cycle counts, given sorted ascending; the base side is the
// reference and the current side the one judged, so a positive shift means the current side is
// slower. Other orders give defined but meaningless answers.
//
// How the p-value is found:
// - Exact: the permutation distribution of U conditional on the pooled ties, when the smaller
//   side holds at most `exact_test_max_samples` lengths. A dynamic programme runs over the pooled
//   tie groups in ascending order, with states (lengths of the smaller side placed so far, U so
//   far in half units), truncated at the middle of U's range: only the lower half of each tail is
//   needed. Ties make the distribution asymmetric, so the upper tail is the same programme over
//   the groups in descending order (skipped when the group sizes read the same both ways).
//   States are bounded by `exact_test_max_states` and the work (states times the sum over groups
//   of 1 + the transitions a group allows) by `exact_test_max_work` per tail, so time and memory
//   stay bounded whatever the larger side's size.
// - Normal: the tie-corrected normal approximation with a continuity correction of 1/2, when the
//   smaller side is larger than `exact_test_max_samples`, or when the exact programme would pass
//   one of its bounds (then the result says so).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vessa_profile {

// The largest smaller side for which the p-value and the interval ranks are exact.
inline constexpr std::size_t exact_test_max_samples = 50;
// The bounds on the exact programme, per tail: states held at once (8 bytes each), and states
// times the sum over groups of (1 + transitions): at most 8 MiB and about 15 ms. Two sides of
// 50 distinct lengths need 127,551 states and at most 25.5 million steps, so they stay exact,
// as do 10 against 400; 50 against 300 distinct lengths take the approximation.
inline constexpr std::uint64_t exact_test_max_states = std::uint64_t{1} << 20;
inline constexpr std::uint64_t exact_test_max_work = std::uint64_t{1} << 26;

// How a rank test's p-value was found.
enum class RankTestMethod : std::uint8_t {
  Exact,            // the permutation distribution given the ties
  Normal,           // the normal approximation: the smaller side has more than 50 lengths
  NormalPastBound,  // the normal approximation: the exact programme would pass its bounds
};

// The two-sided Mann-Whitney U test of the current side against the base side.
struct RankTest {
  // Twice U of the current side: 2 * #(current > base) + #(current == base) over all pairs, so
  // ties count 1/2 exactly. Lies in [0, 2 * base size * current size].
  std::uint64_t u_twice = 0;
  // The probability, under the null distribution, of a U at least as far from its middle
  // (base size * current size / 2) as the one observed; 1 with no spread or an empty side.
  double p_value = 1.0;
  RankTestMethod method = RankTestMethod::Exact;

  friend bool operator==(const RankTest&, const RankTest&) = default;
};

// A shift relative to the base median: the estimate and the interval divided by it. A bound
// that the level does not reach is -infinity (lower) or +infinity (upper).
struct RelativeShift {
  double estimate = 0.0;
  double lower = 0.0;
  double upper = 0.0;

  friend bool operator==(const RelativeShift&, const RelativeShift&) = default;
};

// The Hodges-Lehmann shift of the current side from the base side, in cycles.
struct LengthShift {
  // Twice the median of all differences current - base (a median of an even count of
  // differences is the mean of the middle two).
  std::int64_t estimate_twice = 0;
  // The confidence interval at level 1 - alpha: order statistics of the pairwise differences.
  // Absent on a side where the samples are too few to reach the level (the interval is
  // unbounded there).
  std::optional<std::int64_t> lower;
  std::optional<std::int64_t> upper;
  // Twice the median of the base side.
  std::uint64_t base_median_twice = 0;
  // The estimate and the bounds divided by the base median; absent when that median is 0.
  std::optional<RelativeShift> relative;

  friend bool operator==(const LengthShift&, const LengthShift&) = default;
};

// The test and the shift of one pair of sides.
struct LengthComparison {
  RankTest test;
  // Absent when either side is empty.
  std::optional<LengthShift> shift;

  friend bool operator==(const LengthComparison&, const LengthComparison&) = default;
};

// Tests and measures `current` against `base` (both sorted ascending), with the interval at
// level 1 - `alpha`; ranks of the interval come from the exact distribution when the test is
// exact. With no spread (every length equal) the p-value is 1 and the interval [0, 0]. Cost:
// O((n + m) log(range)) beside the exact programme; the programme's table is the only
// allocation that grows with the input, besides the pooled tie sizes.
[[nodiscard]] LengthComparison compare_lengths(std::span<const std::uint32_t> base,
                                               std::span<const std::uint32_t> current,
                                               double alpha);

// The k-th smallest (from 1) of the differences current[i] - base[j] over all pairs, without
// forming them; both sides sorted ascending, k in [1, size * size]. O((n + m) log(range)).
[[nodiscard]] std::int64_t kth_difference(std::span<const std::uint32_t> base,
                                          std::span<const std::uint32_t> current, std::uint64_t k);

// Benjamini-Hochberg adjusted p-values (q-values) of `p_values`, in input order, over m = their
// count: q of the i-th smallest is the least of min(1, p * m / j) over j >= i. A NaN counts as 1.
[[nodiscard]] std::vector<double> benjamini_hochberg(std::span<const double> p_values);

// What a comparison concludes about one row.
enum class Verdict : std::uint8_t {
  Slower,   // the whole interval lies above +threshold and the change is significant
  Faster,   // the whole interval lies below -threshold and the change is significant
  Same,     // the whole interval lies within [-threshold, +threshold]
  Unknown,  // neither: too few samples, or an interval across the threshold
};

// The verdict from a relative interval [lower, upper], the row's adjusted p-value, the
// magnitude threshold as a fraction of the base median (0.05 for 5 %) and the significance
// level; significant means adjusted_p <= alpha. NaN anywhere gives Unknown.
[[nodiscard]] Verdict verdict(double relative_lower, double relative_upper, double adjusted_p,
                              double threshold, double alpha) noexcept;

}  // namespace vessa_profile
