#include "summary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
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

// The union of intervals fed in order of start (the order among equal starts does not matter):
// the current run grows while the next interval starts inside it or where it ends.
struct UnionSweep {
  // The length of the runs before the current one.
  std::uint64_t closed = 0;
  Interval run;
};

// Without a branch on whether the next interval joins the run, which groups with gaps between
// their samples would mispredict often. An interval that starts past the run's end also ends past
// it, so the run's end is the larger of the two ends either way.
void extend(UnionSweep& sweep, const Interval& next) noexcept {
  const std::uint64_t joins = std::uint64_t{0} - std::uint64_t{next.start <= sweep.run.end};
  sweep.closed += (sweep.run.end - sweep.run.start) & ~joins;
  sweep.run.start = (sweep.run.start & joins) | (next.start & ~joins);
  sweep.run.end = std::max(sweep.run.end, next.end);
}

std::uint64_t covered(const UnionSweep& sweep) noexcept {
  return sweep.closed + (sweep.run.end - sweep.run.start);
}

template <typename Item>
std::uint64_t swept_union_length(std::span<const Item> sorted) noexcept {
  if (sorted.empty()) return 0;
  UnionSweep sweep{0, interval_of(sorted.front())};
  for (const Item& item : sorted.subspan(1)) extend(sweep, interval_of(item));
  return covered(sweep);
}

// What a summary needs from a group's spans: the length of their union and the durations at two
// positions of the ascending order of their lengths.
struct SpanFigures {
  std::uint64_t union_length = 0;
  std::array<std::uint32_t, 2> durations{};
};

// Below this many spans comparison sorting beats the radix passes' fixed cost of clearing and
// scanning their count tables.
constexpr std::size_t radix_threshold = 256;

// A comparison sort by start for the union and a sorted copy of the lengths for the durations.
SpanFigures sorted_figures(std::vector<Span>& spans, std::array<std::size_t, 2> positions) {
  std::ranges::sort(spans, {}, &Span::start);
  std::vector<std::uint32_t> lengths(spans.size());
  std::ranges::transform(spans, lengths.begin(), &Span::length);
  std::ranges::sort(lengths);
  return {swept_union_length(std::span<const Span>(spans)),
          {lengths[positions[0]], lengths[positions[1]]}};
}

// The widest digit of the radix passes for `size` spans: at most 12 bits, so that the 4,096
// counters of each table stay cached and the starts of a report of millions of samples take two
// passes, and narrower for smaller groups, so that clearing and scanning the counters never costs
// more than the spans themselves.
unsigned widest_digit(std::size_t size) noexcept {
  return std::min(12U, static_cast<unsigned>(std::bit_width(size)) - 2);
}

// The same figures for a large group, in four reads of the spans:
// - one counting read fills the tables of every radix pass over the starts (digits below `bound`,
//   which no start passes) and a table of the lengths' top digit;
// - the stable counting passes of a least-significant-digit radix sort (Knuth, TAOCP vol. 3,
//   5.2.5) order the spans by start, O(n) where a comparison sort takes O(n log n) with a badly
//   predicted branch per comparison (a group's spans are only sorted per tile, which a comparison
//   sort cannot use either);
// - the sweep for the union also gathers the lengths whose top digit holds each wanted position
//   (a radix select), among which the exact durations are selected.
SpanFigures radix_figures(std::vector<Span>& spans, std::uint64_t bound, std::uint32_t longest,
                          std::array<std::size_t, 2> positions) {
  assert(spans.size() <= std::numeric_limits<std::uint32_t>::max());
  const unsigned most_bits = widest_digit(spans.size());
  const auto start_bits = static_cast<unsigned>(
      std::bit_width(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max())));
  const unsigned passes = (start_bits + most_bits - 1) / most_bits;  // 0 when every start is 0
  const unsigned digit_bits = passes == 0 ? 0 : (start_bits + passes - 1) / passes;
  const std::uint32_t digit_mask = (std::uint32_t{1} << digit_bits) - 1;
  const std::size_t digits = std::size_t{1} << digit_bits;
  const auto length_bits = static_cast<unsigned>(std::bit_width(longest));
  const unsigned length_shift = length_bits > most_bits ? length_bits - most_bits : 0;

  // The pass tables one after the other, then the lengths' table.
  std::vector<std::uint32_t> counts(passes * digits + (std::size_t{longest >> length_shift} + 1));
  std::uint32_t* const length_counts = counts.data() + passes * digits;
  if (passes == 2) {
    // The common case of a report of millions of samples, without the loop over the passes.
    std::uint32_t* const high_counts = counts.data() + digits;
    for (const Span& span : spans) {
      ++counts[span.start & digit_mask];
      ++high_counts[span.start >> digit_bits & digit_mask];
      ++length_counts[span.length >> length_shift];
    }
  } else {
    for (const Span& span : spans) {
      for (unsigned pass = 0; pass < passes; ++pass) {
        ++counts[pass * digits + (span.start >> (pass * digit_bits) & digit_mask)];
      }
      ++length_counts[span.length >> length_shift];
    }
  }

  std::vector<Span> buffer(passes == 0 ? 0 : spans.size());
  for (unsigned pass = 0; pass < passes; ++pass) {
    // Counts become the first position of each digit.
    std::uint32_t* const table = counts.data() + pass * digits;
    std::uint32_t position = 0;
    for (std::size_t d = 0; d < digits; ++d) position += std::exchange(table[d], position);
    for (const Span& span : spans) {
      buffer[table[span.start >> (pass * digit_bits) & digit_mask]++] = span;
    }
    spans.swap(buffer);
  }

  // The top digit of the lengths that holds each position, and the position among its lengths.
  const auto located =
      locate(std::span(length_counts, std::size_t{longest >> length_shift} + 1), positions);
  std::array<std::vector<std::uint32_t>, 2> gathered;
  for (std::size_t p = 0; p < positions.size(); ++p) {
    gathered[p].reserve(length_counts[located[p].range]);
  }

  UnionSweep sweep{0, interval_of(spans.front())};
  for (const Span& span : spans) {
    extend(sweep, interval_of(span));
    const std::uint32_t digit = span.length >> length_shift;
    if (digit == located[0].range) gathered[0].push_back(span.length);
    if (digit == located[1].range) gathered[1].push_back(span.length);
  }
  return {covered(sweep),
          {select_at(gathered[0], located[0].within), select_at(gathered[1], located[1].within)}};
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
  summary.tile_count = accumulator.tile_count;
  summary.phase_count = accumulator.phase_count;
  summary.work_cycles = accumulator.work_cycles;
  summary.first_offset = accumulator.first_offset;
  summary.last_offset = accumulator.last_offset;
  if (spans.empty()) return summary;

  // Selection instead of a full sort for the durations: the values are the ones percentile()
  // reads from the sorted durations.
  const std::array<std::size_t, 2> positions = {percentile_index(spans.size(), 50),
                                                percentile_index(spans.size(), 95)};
  const SpanFigures figures =
      spans.size() < radix_threshold
          ? sorted_figures(spans, positions)
          : radix_figures(spans, accumulator.last_offset, accumulator.longest, positions);
  const std::uint64_t phase_cycles = figures.union_length;
  summary.phase_cycles = phase_cycles;
  summary.phase_ms = cycles_to_ms(phase_cycles, clock_hz);
  summary.average_active_tiles =
      phase_cycles == 0 ? 0.0 : ratio(accumulator.work_cycles, phase_cycles);
  summary.mean_cycles = ratio(accumulator.work_cycles, sample_count);

  summary.p50_cycles = figures.durations[0];
  summary.p95_cycles = figures.durations[1];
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
