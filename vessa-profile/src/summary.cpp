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
// more than the spans themselves. `size` is at least radix_threshold.
unsigned widest_digit(std::size_t size) noexcept {
  return std::min(12U, static_cast<unsigned>(std::bit_width(size)) - 2);
}

// The digits by which radix passes order spans by start, from the lowest.
struct StartDigits {
  // 0 when every start is 0.
  unsigned passes = 0;
  unsigned bits = 0;
  std::uint32_t mask = 0;
  // Digits of each pass: the size of its table of counts.
  std::size_t per_pass = 0;
};

// The digits for at least radix_threshold spans whose starts are at most `bound`: as few passes as
// widest_digit allows, of equal width.
StartDigits start_digits(std::size_t size, std::uint64_t bound) noexcept {
  const unsigned most_bits = widest_digit(size);
  const auto start_bits = static_cast<unsigned>(
      std::bit_width(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max())));
  StartDigits digits;
  digits.passes = (start_bits + most_bits - 1) / most_bits;
  digits.bits = digits.passes == 0 ? 0 : (start_bits + digits.passes - 1) / digits.passes;
  digits.mask = (std::uint32_t{1} << digits.bits) - 1;
  digits.per_pass = std::size_t{1} << digits.bits;
  return digits;
}

// Counts a start's digit of every pass, in tables of counts that follow each other.
[[gnu::always_inline]] inline void count_start(StartDigits digits, std::uint32_t* counts,
                                               std::uint32_t start) noexcept {
  if (digits.passes == 2) {
    // The common case of a report of millions of samples, without the loop over the passes.
    ++counts[start & digits.mask];
    ++counts[digits.per_pass + (start >> digits.bits & digits.mask)];
  } else {
    for (unsigned pass = 0; pass < digits.passes; ++pass) {
      ++counts[pass * digits.per_pass + (start >> (pass * digits.bits) & digits.mask)];
    }
  }
}

// Orders spans by start with the stable counting passes of a least-significant-digit radix sort
// (Knuth, TAOCP vol. 3, 5.2.5), O(n) where a comparison sort takes O(n log n) with a badly
// predicted branch per comparison. `counts` holds what count_start counted for every span. The
// digits come by value, so that the passes' loops keep them in registers: the compiler cannot tell
// that the writes to the counts and spans do not overwrite them.
void radix_passes(StartDigits digits, std::vector<std::uint32_t>& counts,
                  std::vector<Span>& spans) {
  assert(spans.size() <= std::numeric_limits<std::uint32_t>::max());
  if (digits.passes == 0) return;
  std::vector<Span> buffer(spans.size());
  for (unsigned pass = 0; pass < digits.passes; ++pass) {
    // Counts become the first position of each digit.
    std::uint32_t* const table = counts.data() + pass * digits.per_pass;
    std::uint32_t position = 0;
    for (std::size_t d = 0; d < digits.per_pass; ++d) position += std::exchange(table[d], position);
    for (const Span& span : spans) {
      buffer[table[span.start >> (pass * digits.bits) & digits.mask]++] = span;
    }
    spans.swap(buffer);
  }
}

// Orders at least radix_threshold spans, whose starts are at most `bound`, by start: one counting
// read, then the radix passes.
void radix_order(std::vector<Span>& spans, std::uint64_t bound) {
  const StartDigits digits = start_digits(spans.size(), bound);
  std::vector<std::uint32_t> counts(digits.passes * digits.per_pass);
  for (const Span& span : spans) count_start(digits, counts.data(), span.start);
  radix_passes(digits, counts, spans);
}

// The length of the union of `spans`, whose starts are at most `bound`, which it orders by start.
std::uint64_t ordered_union_length(std::vector<Span>& spans, std::uint64_t bound) {
  if (spans.size() < radix_threshold) {
    std::ranges::sort(spans, {}, &Span::start);
  } else {
    radix_order(spans, bound);
  }
  return swept_union_length(std::span<const Span>(spans));
}

// The selection of the durations of `size` spans, the longest `longest` long, ready to count.
RangeSelection duration_selection(std::size_t size, std::uint32_t longest) {
  RangeSelection selection;
  start_selection(selection, 0, longest, widest_digit(size));
  return selection;
}

// The union of spans ordered by start, swept, while the durations are gathered.
SpanFigures swept_figures(std::span<const Span> ordered, RangeSelection& selection) {
  const WantedRanges wanted = wanted_ranges(selection);
  UnionSweep sweep{0, interval_of(ordered.front())};
  for (const Span& span : ordered) {
    extend(sweep, interval_of(span));
    gather_value(selection, wanted, span.length);
  }
  return {covered(sweep), selected(selection)};
}

// What the first read over a large group's spans notes of every span: its length, for the
// selection of the durations, and whether its start lies below the one before.
struct FirstRead {
  RangeCounter lengths;
  // Spans that start below the span before them: none when they come in order of start.
  std::uint64_t descents = 0;
  std::uint32_t previous = 0;
};

[[gnu::always_inline]] inline void note(FirstRead& read, const Span& span) noexcept {
  count_value(read.lengths, span.length);
  read.descents += std::uint64_t{span.start < read.previous};
  read.previous = span.start;
}

// The figures of a large group by radix passes: one read counts the lengths' top digits and the
// starts' digits and notices whether the spans already come in order of start, as those of one
// tile do; unless they do, the passes order them; a sweep takes the union and gathers the
// durations.
SpanFigures radix_figures(std::vector<Span>& spans, std::uint64_t last, RangeSelection& selection,
                          std::array<std::size_t, 2> positions) {
  const StartDigits digits = start_digits(spans.size(), last);
  std::vector<std::uint32_t> counts(digits.passes * digits.per_pass);
  FirstRead read{range_counter(selection)};
  for (const Span& span : spans) {
    note(read, span);
    count_start(digits, counts.data(), span.start);
  }
  locate_ranges(selection, positions);
  if (read.descents != 0) radix_passes(digits, counts, spans);
  return swept_figures(spans, selection);
}

// Cells are tried for a group whose spans add up to at least this many times its stretch of the
// timeline: fewer seldom cover cells whole.
constexpr std::uint64_t cell_concurrency = 4;
// At most this many cells, so that their counts stay in the second-level cache while a read adds
// to them all over.
constexpr std::size_t most_cells = std::size_t{1} << 17U;
// Cells are used when at most about one span in this many starts outside a cell covered whole,
// judged by one span in open_start_stride.
constexpr std::uint64_t open_start_ratio = 8;
constexpr std::size_t open_start_stride = 16;

// The figures of a large group whose spans, within [first, last], run side by side on many tiles,
// mostly without sorting them. A first read cuts the stretch into cells of 2^cell_bits cycles and
// counts for each how many spans cover it whole (as differences, added up after the read); it also
// counts the lengths' top digits and notices whether the spans already come in order of start.
// Then:
// - spans in order are swept as they stand;
// - when most spans start in cells covered whole, the union is those cells plus the union of the
//   pieces of spans in the other cells, since a cell holds the whole of its pieces' union: only
//   those pieces are sorted;
// - otherwise the spans are ordered by radix passes and swept.
SpanFigures cell_figures(std::vector<Span>& spans, std::uint64_t first, std::uint64_t last,
                         unsigned cell_bits, RangeSelection& selection,
                         std::array<std::size_t, 2> positions) {
  const std::size_t size = spans.size();
  const std::uint64_t stretch = last - first;
  const std::uint64_t cell = std::uint64_t{1} << cell_bits;
  const std::size_t cells = static_cast<std::size_t>(stretch >> cell_bits) + 1;
  // Per cell, the spans that cover it whole: during the read, the change from the cell before;
  // afterwards, their sum. One more entry takes the changes that end past the last cell.
  std::vector<std::uint32_t> covering(cells + 1);
  FirstRead read{range_counter(selection)};
  for (const Span& span : spans) {
    note(read, span);
    assert(span.start >= first && span.start + std::uint64_t{span.length} <= last);
    const std::uint64_t start = span.start - first;
    const std::uint64_t end = start + span.length;
    // The cells from first_whole up to past_whole lie inside the span; unsigned arithmetic
    // lets the running sum take away what it added.
    const std::uint64_t first_whole = (start + cell - 1) >> cell_bits;
    const std::uint64_t past_whole = end >> cell_bits;
    const auto whole = static_cast<std::uint32_t>(first_whole < past_whole);
    covering[first_whole] += whole;
    covering[past_whole] -= whole;
  }
  locate_ranges(selection, positions);
  if (read.descents == 0) return swept_figures(spans, selection);

  std::uint32_t running = 0;
  std::uint64_t whole_cells = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    running += covering[c];
    covering[c] = running;
    whole_cells += std::uint64_t{running != 0};
  }
  std::uint64_t open_starts = 0;
  for (std::size_t i = 0; i < size; i += open_start_stride) {
    open_starts += std::uint64_t{covering[(spans[i].start - first) >> cell_bits] == 0};
  }
  open_starts *= open_start_stride;
  if (open_starts * open_start_ratio > size) {
    radix_order(spans, last);
    return swept_figures(spans, selection);
  }

  // The parts of spans in cells that no span covers whole, at most two per span: where it starts
  // and where it ends. Pieces are few here, so the branches that keep them are mostly not taken.
  std::vector<Span> pieces;
  pieces.reserve(2 * open_starts);
  const WantedRanges wanted = wanted_ranges(selection);
  for (const Span& span : spans) {
    gather_value(selection, wanted, span.length);
    const std::uint64_t start = span.start - first;
    const std::uint64_t end = start + span.length;
    const std::uint64_t head = start >> cell_bits;
    const std::uint64_t tail = (end - std::uint64_t{end > start}) >> cell_bits;
    if (covering[head] == 0) {
      const std::uint64_t head_end = std::min(end, (head + 1) << cell_bits);
      pieces.push_back(
          {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(head_end - start)});
    }
    // One test: whether the span ends in its head cell is a coin toss for spans about a cell
    // long, and asked on its own would be mispredicted often.
    if ((covering[tail] | std::uint32_t{tail == head}) == 0) {
      const std::uint64_t tail_start = tail << cell_bits;
      pieces.push_back(
          {static_cast<std::uint32_t>(tail_start), static_cast<std::uint32_t>(end - tail_start)});
    }
  }
  return {(whole_cells << cell_bits) + ordered_union_length(pieces, stretch), selected(selection)};
}

// The figures of a group of at least radix_threshold spans, which lie within [first, last] and add
// up to `work` cycles, the longest `longest` long.
SpanFigures large_figures(std::vector<Span>& spans, std::uint64_t first, std::uint64_t last,
                          std::uint64_t work, std::uint32_t longest,
                          std::array<std::size_t, 2> positions) {
  assert(spans.size() <= std::numeric_limits<std::uint32_t>::max());
  RangeSelection selection = duration_selection(spans.size(), longest);
  // Cells half as long as the mean span, rounded down to a power of two, so that most spans cover
  // one whole.
  const std::uint64_t stretch = last - first;
  const auto cell_bits = static_cast<unsigned>(
      std::bit_width(std::max<std::uint64_t>(work / spans.size() / 2, 1)) - 1);
  if (work / cell_concurrency >= stretch && (stretch >> cell_bits) < most_cells) {
    return cell_figures(spans, first, last, cell_bits, selection, positions);
  }
  return radix_figures(spans, last, selection, positions);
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
          : large_figures(spans, accumulator.first_offset, accumulator.last_offset,
                          accumulator.work_cycles, accumulator.longest, positions);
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
