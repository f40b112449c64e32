#include "summary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <utility>
#include <vector>

#include "percentile.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

bool by_start_then_end(const Interval& left, const Interval& right) noexcept {
  return left.start != right.start ? left.start < right.start : left.end < right.end;
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) noexcept {
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

Interval interval_of(const Interval& interval) noexcept { return interval; }

Interval interval_of(const Span& span) noexcept {
  return {span.start, std::uint64_t{span.start} + span.length};
}

// One sweep over intervals sorted by start (the order among equal starts does not matter):
// extend the current run while the next interval starts inside it or where it ends.
template <typename Item>
std::uint64_t swept_union_length(std::span<const Item> sorted) noexcept {
  if (sorted.empty()) return 0;
  std::uint64_t total = 0;
  Interval run = interval_of(sorted.front());
  for (const Item& item : sorted.subspan(1)) {
    const Interval next = interval_of(item);
    if (next.start <= run.end) {
      run.end = std::max(run.end, next.end);
    } else {
      total += run.end - run.start;
      run = next;
    }
  }
  return total + (run.end - run.start);
}

// Below this many spans comparison sorting and selection beat the radix passes' fixed cost of
// clearing and scanning their count tables.
constexpr std::size_t radix_threshold = 256;
// The widest digit of the radix passes for `size` spans: at most 11 bits, so that the 2,048
// counters and as many write positions stay cached, and narrower for smaller groups, so that
// clearing and scanning the counters never costs more than the spans themselves.
unsigned widest_digit(std::size_t size) noexcept {
  return std::min(11U, static_cast<unsigned>(std::bit_width(size)) - 2);
}

// Sorts spans by start with a least-significant-digit radix sort (Knuth, TAOCP vol. 3, 5.2.5):
// stable counting passes over the digits below `bound` (no start is larger), all counted in one
// read. O(n) where a comparison sort takes O(n log n) with a badly predicted branch per
// comparison; a group's spans are only sorted per tile, which a comparison sort cannot use either.
void sort_by_start(std::vector<Span>& spans, std::uint64_t bound) {
  if (spans.size() < radix_threshold) {
    std::ranges::sort(spans, {}, &Span::start);
    return;
  }
  const auto bits = static_cast<unsigned>(
      std::bit_width(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max())));
  const unsigned most_bits = widest_digit(spans.size());
  const unsigned passes = (bits + most_bits - 1) / most_bits;
  if (passes == 0) return;  // every start is 0
  const unsigned digit_bits = (bits + passes - 1) / passes;
  const std::uint32_t digit_mask = (std::uint32_t{1} << digit_bits) - 1;

  std::vector<std::vector<std::size_t>> counts(
      passes, std::vector<std::size_t>(std::size_t{1} << digit_bits));
  for (const Span& span : spans) {
    for (unsigned pass = 0; pass < passes; ++pass) {
      ++counts[pass][span.start >> (pass * digit_bits) & digit_mask];
    }
  }
  std::vector<Span> buffer(spans.size());
  for (unsigned pass = 0; pass < passes; ++pass) {
    // Counts become the first position of each digit.
    std::size_t position = 0;
    for (std::size_t& count : counts[pass]) position += std::exchange(count, position);
    for (const Span& span : spans) {
      buffer[counts[pass][span.start >> (pass * digit_bits) & digit_mask]++] = span;
    }
    spans.swap(buffer);
  }
}

// The durations at two positions of the ascending order of the spans' lengths (positions below
// spans.size(); `longest` is the largest length). A radix select: one counting pass over the top
// bits of the lengths finds the range of values that holds each position, a second pass gathers
// only the lengths in those ranges, and the exact element is selected among them. Two
// predictable passes, where nth_element's partitioning mispredicts about every other comparison.
std::array<std::uint32_t, 2> select_durations(std::span<const Span> spans, std::uint32_t longest,
                                              std::array<std::size_t, 2> positions) {
  if (spans.size() < radix_threshold) {
    std::vector<std::uint32_t> lengths(spans.size());
    std::ranges::transform(spans, lengths.begin(), &Span::length);
    std::ranges::sort(lengths);
    return {lengths[positions[0]], lengths[positions[1]]};
  }
  const unsigned digit_bits = widest_digit(spans.size());
  const auto length_bits = static_cast<unsigned>(std::bit_width(longest));
  const unsigned shift = length_bits > digit_bits ? length_bits - digit_bits : 0;
  std::vector<std::size_t> counts(std::size_t{1} << digit_bits);
  for (const Span& span : spans) ++counts[span.length >> shift];

  // The digit holding each position, and the position within that digit's lengths.
  std::array<std::uint32_t, 2> digits{};
  std::array<std::size_t, 2> within{};
  for (std::size_t p = 0; p < positions.size(); ++p) {
    std::size_t before = 0;
    std::uint32_t digit = 0;
    while (before + counts[digit] <= positions[p]) before += counts[digit++];
    digits[p] = digit;
    within[p] = positions[p] - before;
  }
  std::array<std::vector<std::uint32_t>, 2> gathered;
  for (const Span& span : spans) {
    const std::uint32_t digit = span.length >> shift;
    if (digit == digits[0]) gathered[0].push_back(span.length);
    if (digit == digits[1]) gathered[1].push_back(span.length);
  }
  std::array<std::uint32_t, 2> selected{};
  for (std::size_t p = 0; p < positions.size(); ++p) {
    auto& values = gathered[p];
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(within[p]);
    std::ranges::nth_element(values, nth);
    selected[p] = *nth;
  }
  return selected;
}

// The number of distinct values in the list, which it may reorder. A bitset over 0 to the largest
// value when that needs no more words than the list has values (tile and phase numbers are
// dense), otherwise a sort and a count of the runs.
std::uint64_t count_distinct(std::vector<std::uint32_t>& values) {
  if (values.empty()) return 0;
  const std::uint32_t largest = std::ranges::max(values);
  if (largest / 64 < values.size()) {
    std::vector<std::uint64_t> seen(largest / 64 + 1);
    std::uint64_t count = 0;
    for (const std::uint32_t value : values) {
      const std::uint64_t bit = std::uint64_t{1} << (value % 64);
      std::uint64_t& word = seen[value / 64];
      count += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
    return count;
  }
  std::ranges::sort(values);
  return static_cast<std::uint64_t>(std::ranges::unique(values).begin() - values.begin());
}

}  // namespace

std::uint64_t sorted_union_length(std::span<const Interval> sorted) noexcept {
  return swept_union_length(sorted);
}

std::uint64_t union_length(std::span<const Interval> intervals) {
  std::vector<Interval> sorted(intervals.begin(), intervals.end());
  std::ranges::sort(sorted, by_start_then_end);
  return sorted_union_length(sorted);
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) noexcept {
  if (sorted.empty()) return 0;
  return sorted[percentile_index(sorted.size(), percentage)];
}

GroupSummary group_summary(std::string name, Accumulator accumulator, std::uint64_t clock_hz) {
  auto& spans = accumulator.spans;
  const std::uint64_t sample_count = spans.size();

  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(accumulator.dimensions);
  summary.sample_count = sample_count;
  summary.tile_count = count_distinct(accumulator.tiles);
  summary.phase_count = count_distinct(accumulator.phases);
  summary.work_cycles = accumulator.work_cycles;
  summary.first_offset = accumulator.first_offset;
  summary.last_offset = accumulator.last_offset;
  if (spans.empty()) return summary;

  sort_by_start(spans, accumulator.last_offset);
  const std::uint64_t phase_cycles = swept_union_length(std::span<const Span>(spans));
  summary.phase_cycles = phase_cycles;
  summary.phase_ms = cycles_to_ms(phase_cycles, clock_hz);
  summary.average_active_tiles =
      phase_cycles == 0 ? 0.0 : ratio(accumulator.work_cycles, phase_cycles);
  summary.mean_cycles = ratio(accumulator.work_cycles, sample_count);

  // Selection instead of a full sort: the values land where percentile() of the sorted durations
  // reads them.
  const auto [p50, p95] =
      select_durations(spans, accumulator.longest,
                       {percentile_index(spans.size(), 50), percentile_index(spans.size(), 95)});
  summary.p50_cycles = p50;
  summary.p95_cycles = p95;
  summary.maximum_cycles = accumulator.longest;
  return summary;
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  // Larger first: compare right with left.
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = right.phase_cycles <=> left.phase_cycles;
      break;
    case SortBy::WorkCycles:
      primary = right.work_cycles <=> left.work_cycles;
      break;
    case SortBy::MaximumCycles:
      primary = right.maximum_cycles <=> left.maximum_cycles;
      break;
    case SortBy::Samples:
      primary = right.sample_count <=> left.sample_count;
      break;
    case SortBy::Name:
      // std::string compares its chars as unsigned bytes, a proper prefix first.
      primary = left.name <=> right.name;
      break;
  }
  if (primary != 0) return primary;
  if (const auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) {
    return by_offset;
  }
  return left.name <=> right.name;
}

std::vector<GroupSummary> ordered_groups(GroupTable groups, const Query& query,
                                         std::uint64_t clock_hz) {
  distribute_arrivals(groups);
  std::vector<GroupSummary> summaries;
  auto& by_name = groups.by_name;
  summaries.reserve(by_name.size());
  // Extracting node by node hands each accumulator's memory back as soon as it is summarised.
  while (!by_name.empty()) {
    auto node = by_name.extract(by_name.begin());
    summaries.push_back(group_summary(std::move(node.key()), std::move(node.mapped()), clock_hz));
  }
  // The comparison ends on the unique name, so the order is total and the table's iteration
  // order cannot show; the sort is stable all the same.
  std::ranges::stable_sort(summaries, [&](const auto& left, const auto& right) {
    return compare_groups(query.sort_by, left, right) < 0;
  });
  if (query.limit && *query.limit < summaries.size()) {
    summaries.resize(static_cast<std::size_t>(*query.limit));
  }
  return summaries;
}

}  // namespace vessa_profile
