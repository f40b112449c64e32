#include "span_figures.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <span>
#include <utility>

#include "range_selection.hpp"
#include "vessa_profile/grouping.hpp"

namespace vessa_profile {
namespace {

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

Interval interval_of(const Interval& interval) noexcept { return interval; }

template <typename Offset>
Interval interval_of(const BasicSpan<Offset>& span) noexcept {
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

std::uint64_t swept_length(const UnionSweep& sweep) noexcept {
  return sweep.closed + (sweep.run.end - sweep.run.start);
}

template <typename Item>
std::uint64_t swept_union_length(std::span<const Item> sorted) noexcept {
  if (sorted.empty()) return 0;
  UnionSweep sweep{0, interval_of(sorted.front())};
  for (const Item& item : sorted.subspan(1)) extend(sweep, interval_of(item));
  return swept_length(sweep);
}

// The lengths at `positions` by selection: they are the ones `percentile` reads from the ascending
// list.
template <typename Offset>
std::array<std::uint32_t, 2> selected_lengths(std::span<const BasicSpan<Offset>> spans,
                                              std::uint32_t longest,
                                              std::array<std::size_t, 2> positions) {
  std::vector<std::uint32_t> lengths(spans.size());
  std::ranges::transform(spans, lengths.begin(), &BasicSpan<Offset>::length);
  RangeSelection selection;
  return select_two(lengths, 0, longest, positions, selection);
}

template <typename Offset>
SpanFigures sorted_figures(std::vector<BasicSpan<Offset>>& spans, const SpanBounds& bounds,
                           std::array<std::size_t, 2> positions) {
  using Item = BasicSpan<Offset>;
  std::ranges::sort(spans, {}, &Item::start);
  return {swept_union_length(std::span<const Item>(spans)),
          selected_lengths(std::span<const Item>(spans), bounds.longest, positions)};
}

// The digits by which radix passes order spans by start, from the lowest.
struct StartDigits {
  // 0 when every start is 0.
  unsigned passes = 0;
  unsigned bits = 0;
  std::uint32_t mask = 0;
  // The size of each pass's table of counts.
  std::size_t bucket_count = 0;
};

// The digits for `size` spans whose starts are at most `bound`: as few passes as range_bits allows,
// of equal width.
StartDigits start_digits(std::size_t size, std::uint64_t bound) noexcept {
  const unsigned most_bits = range_bits(size);
  const auto start_bits = static_cast<unsigned>(
      std::bit_width(std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max())));
  StartDigits digits;
  digits.passes = (start_bits + most_bits - 1) / most_bits;
  digits.bits = digits.passes == 0 ? 0 : (start_bits + digits.passes - 1) / digits.passes;
  digits.mask = (std::uint32_t{1} << digits.bits) - 1;
  digits.bucket_count = std::size_t{1} << digits.bits;
  return digits;
}

// Counts a start's digit of every pass, in tables of counts that follow each other.
[[gnu::always_inline]] inline void count_start(StartDigits digits, std::uint32_t* counts,
                                               std::uint32_t start) noexcept {
  if (digits.passes == 2) {
    // The common case of a report of millions of samples, without the loop over the passes.
    ++counts[start & digits.mask];
    ++counts[digits.bucket_count + (start >> digits.bits & digits.mask)];
  } else {
    for (unsigned pass = 0; pass < digits.passes; ++pass) {
      ++counts[pass * digits.bucket_count + (start >> (pass * digits.bits) & digits.mask)];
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
    // Counts become the first position of each bucket; then each span is scattered to its bucket.
    std::uint32_t* const table = counts.data() + pass * digits.bucket_count;
    std::uint32_t position = 0;
    for (std::size_t d = 0; d < digits.bucket_count; ++d) {
      position += std::exchange(table[d], position);
    }
    for (const Span& span : spans) {
      buffer[table[span.start >> (pass * digits.bits) & digits.mask]++] = span;
    }
    spans.swap(buffer);
  }
}

// Orders spans, whose starts are at most `bound`, by start: one counting read, then the radix
// passes.
void radix_order(std::vector<Span>& spans, std::uint64_t bound) {
  const StartDigits digits = start_digits(spans.size(), bound);
  std::vector<std::uint32_t> counts(digits.passes * digits.bucket_count);
  for (const Span& span : spans) count_start(digits, counts.data(), span.start);
  radix_passes(digits, counts, spans);
}

// The length of the union of `spans`, whose starts are at most `bound`, which it orders by start.
std::uint64_t ordered_union_length(std::vector<Span>& spans, std::uint64_t bound) {
  if (spans.size() < range_selection_threshold) {
    std::ranges::sort(spans, {}, &Span::start);
  } else {
    radix_order(spans, bound);
  }
  return swept_union_length(std::span<const Span>(spans));
}

// The range selection of the lengths of `size` spans, the longest `longest` long, ready to count.
RangeSelection length_selection(std::size_t size, std::uint32_t longest) {
  RangeSelection selection;
  start_selection(selection, 0, longest, range_bits(size));
  return selection;
}

// The union of spans ordered by start, swept, while the lengths are gathered.
SpanFigures swept_figures(std::span<const Span> ordered, RangeSelection& selection) {
  const WantedRanges wanted = wanted_ranges(selection);
  UnionSweep sweep{0, interval_of(ordered.front())};
  for (const Span& span : ordered) {
    extend(sweep, interval_of(span));
    gather_value(selection, wanted, span.length);
  }
  return {swept_length(sweep), selected(selection)};
}

// What the first read over a group's spans notes of every span: its length, for the selection of
// the lengths, and whether its start lies below the one before.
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

// The figures by radix passes: one read counts the lengths' top bits and the starts' digits and
// notices whether the spans already come in order of start, as those of one tile do; unless they
// do, the passes order them; a sweep takes the union and gathers the lengths.
SpanFigures radix_figures(std::vector<Span>& spans, const SpanBounds& bounds,
                          std::array<std::size_t, 2> positions) {
  RangeSelection selection = length_selection(spans.size(), bounds.longest);
  const StartDigits digits = start_digits(spans.size(), bounds.last_offset);
  std::vector<std::uint32_t> counts(digits.passes * digits.bucket_count);
  FirstRead read{range_counter(selection)};
  for (const Span& span : spans) {
    note(read, span);
    count_start(digits, counts.data(), span.start);
  }
  locate_ranges(selection, positions);
  if (read.descents != 0) radix_passes(digits, counts, spans);
  return swept_figures(spans, selection);
}

// Cells half as long as the mean span, rounded down to a power of two, so that most spans cover
// one whole.
unsigned cell_bits(std::size_t size, const SpanBounds& bounds) noexcept {
  return static_cast<unsigned>(
      std::bit_width(std::max<std::uint64_t>(bounds.work_cycles / size / 2, 1)) - 1);
}

// The figures of spans that run side by side on many tiles, mostly without sorting them. A first
// read cuts the stretch into cells and counts for each how many spans cover it whole (as
// differences, added up after the read); it also counts the lengths' top bits and notices whether
// the spans already come in order of start. Then:
// - spans in order are swept as they stand;
// - when most spans start in cells covered whole, the union is those cells plus the union of the
//   pieces of spans in the other cells, since a cell holds the whole of its pieces' union: only
//   those pieces are sorted;
// - otherwise the spans are ordered by radix passes and swept.
SpanFigures cell_figures(std::vector<Span>& spans, const SpanBounds& bounds,
                         std::array<std::size_t, 2> positions) {
  const std::size_t size = spans.size();
  const std::uint64_t first = bounds.first_offset;
  const std::uint64_t stretch = bounds.last_offset - first;
  const unsigned bits = cell_bits(size, bounds);
  const std::uint64_t cell = std::uint64_t{1} << bits;
  const std::size_t cells = static_cast<std::size_t>(stretch >> bits) + 1;
  RangeSelection selection = length_selection(size, bounds.longest);
  // Per cell, the spans that cover it whole: during the read, the change from the cell before;
  // afterwards, their sum. One more entry takes the changes that end past the last cell.
  std::vector<std::uint32_t> covering(cells + 1);
  FirstRead read{range_counter(selection)};
  for (const Span& span : spans) {
    note(read, span);
    assert(span.start >= first && span.start + std::uint64_t{span.length} <= bounds.last_offset);
    const std::uint64_t start = span.start - first;
    const std::uint64_t end = start + span.length;
    // The cells from first_whole up to past_whole lie inside the span; unsigned arithmetic lets
    // the running sum take away what it added.
    const std::uint64_t first_whole = (start + cell - 1) >> bits;
    const std::uint64_t past_whole = end >> bits;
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
    open_starts += std::uint64_t{covering[(spans[i].start - first) >> bits] == 0};
  }
  open_starts *= open_start_stride;
  if (open_starts * open_start_ratio > size) {
    radix_order(spans, bounds.last_offset);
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
    const std::uint64_t head = start >> bits;
    const std::uint64_t tail = (end - std::uint64_t{end > start}) >> bits;
    if (covering[head] == 0) {
      const std::uint64_t head_end = std::min(end, (head + 1) << bits);
      pieces.push_back(
          {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(head_end - start)});
    }
    // One test: whether the span ends in its head cell is a coin toss for spans about a cell long,
    // and asked on its own would be mispredicted often.
    if ((covering[tail] | std::uint32_t{tail == head}) == 0) {
      const std::uint64_t tail_start = tail << bits;
      pieces.push_back(
          {static_cast<std::uint32_t>(tail_start), static_cast<std::uint32_t>(end - tail_start)});
    }
  }
  return {(whole_cells << bits) + ordered_union_length(pieces, stretch), selected(selection)};
}

}  // namespace

bool cells_fit(std::size_t size, const SpanBounds& bounds) noexcept {
  const std::uint64_t stretch = bounds.last_offset - bounds.first_offset;
  return size != 0 && (stretch >> cell_bits(size, bounds)) < most_cells;
}

SpanStrategy chosen_strategy(std::size_t size, const SpanBounds& bounds) noexcept {
  // The counting strategies count in 32 bits.
  if (!counts_ranges(size)) return SpanStrategy::Sort;
  const std::uint64_t stretch = bounds.last_offset - bounds.first_offset;
  if (bounds.work_cycles / cell_concurrency >= stretch && cells_fit(size, bounds)) {
    return SpanStrategy::Cells;
  }
  return SpanStrategy::Radix;
}

SpanFigures span_figures(std::vector<Span>& spans, const SpanBounds& bounds,
                         std::array<std::size_t, 2> positions, SpanStrategy strategy) {
  assert(!spans.empty());
  assert(strategy == SpanStrategy::Sort ||
         spans.size() <= std::numeric_limits<std::uint32_t>::max());
  switch (strategy) {
    case SpanStrategy::Sort:
      return sorted_figures(spans, bounds, positions);
    case SpanStrategy::Radix:
      return radix_figures(spans, bounds, positions);
    case SpanStrategy::Cells:
      assert(cells_fit(spans.size(), bounds));
      return cell_figures(spans, bounds, positions);
  }
  return {};
}

SpanFigures span_figures(std::vector<Span>& spans, const SpanBounds& bounds,
                         std::array<std::size_t, 2> positions) {
  return span_figures(spans, bounds, positions, chosen_strategy(spans.size(), bounds));
}

SpanFigures span_figures(std::vector<WideSpan>& spans, const SpanBounds& bounds,
                         std::array<std::size_t, 2> positions) {
  assert(!spans.empty());
  const std::uint64_t stretch = bounds.last_offset - bounds.first_offset;
  if (stretch > std::numeric_limits<std::uint32_t>::max()) {
    return sorted_figures(spans, bounds, positions);
  }
  // Within one counter period of the first offset the spans fit 32 bits counted from it, and the
  // narrow strategies apply: neither the union nor the lengths move with the origin.
  std::vector<Span> narrow(spans.size());
  std::ranges::transform(spans, narrow.begin(), [&](const WideSpan& span) {
    return Span{static_cast<std::uint32_t>(span.start - bounds.first_offset), span.length};
  });
  return span_figures(narrow, {0, stretch, bounds.work_cycles, bounds.longest}, positions);
}

std::uint64_t union_length(std::span<const Interval> intervals) {
  std::vector<Interval> sorted(intervals.begin(), intervals.end());
  std::ranges::sort(sorted, [](const Interval& left, const Interval& right) {
    return left.start != right.start ? left.start < right.start : left.end < right.end;
  });
  return swept_union_length(std::span<const Interval>(sorted));
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) noexcept {
  if (sorted.empty()) return 0;
  return sorted[percentile_index(sorted.size(), percentage)];
}

}  // namespace vessa_profile
