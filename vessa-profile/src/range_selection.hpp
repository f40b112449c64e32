// Selecting the values that the percentile rule reads, shared by the query summaries and
// calibration so that both select two values of a list instead of sorting it: by comparisons for
// short lists, by a range selection (a radix selection on the values' top bits) for long ones.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace vessa_profile {

// The position that `percentile` reads in an ascending list of `size` elements, size > 0.
inline std::size_t percentile_index(std::size_t size, std::uint64_t percentage) noexcept {
  // Clamping keeps the index inside the list and the product far from overflow.
  const std::uint64_t clamped = std::min<std::uint64_t>(percentage, 100);
  return static_cast<std::size_t>((size - 1) * clamped / 100);
}

// Lists shorter than this are selected by comparisons, whose mispredictions cost less there than
// clearing and scanning a range selection's counts.
inline constexpr std::size_t range_selection_threshold = 256;

// The bits of a range number in a range selection, or of a radix sort's digit, over `size`
// values: about one range per four values, so that clearing and scanning the counts costs less
// than the values, at least 2 ranges, and at most 2^12, so that the counts stay in the
// first-level cache.
inline unsigned range_bits(std::size_t size) noexcept {
  return std::min(12U, std::max(static_cast<unsigned>(std::bit_width(size)), 3U) - 2);
}

// A position of an ascending order, located among counted ranges of values: the range that
// holds it and its position among that range's values.
struct CountedPosition {
  std::uint32_t range = 0;
  std::size_t within = 0;
};

// Locates `positions`, ascending and each below the sum of `counts`, where counts[r] values lie in
// range r and every range holds smaller values than the ranges after it: a radix selection's
// step from counts to the ranges worth gathering.
inline std::array<CountedPosition, 2> positions_in_ranges(
    std::span<const std::uint32_t> counts, std::array<std::size_t, 2> positions) noexcept {
  std::array<CountedPosition, 2> located{};
  std::size_t before = 0;
  std::uint32_t range = 0;
  for (std::size_t p = 0; p < positions.size(); ++p) {
    while (before + counts[range] <= positions[p]) before += counts[range++];
    located[p] = {range, positions[p] - before};
  }
  return located;
}

// The value at `position` of the ascending order of `values`, which it reorders.
inline std::uint32_t select_at(std::vector<std::uint32_t>& values, std::size_t position) {
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(position);
  std::ranges::nth_element(values, nth);
  return *nth;
}

// A range selection: selects the values at two positions of the ascending order of a list by
// counting ranges of values, in two reads without a mispredicted branch, where a selection by
// comparisons over the whole list would mispredict about every other comparison. The first read
// counts every value in its range (count_value), locate_ranges finds the ranges that hold the
// positions, the second read gathers those ranges' values (gather_value), and `selected` selects
// among those few. Its lists keep their room from one use to the next. A caller that reads the
// list anyway, as the summaries do, does the two reads itself; select_two does both.
struct RangeSelection {
  // A value's range is (value - base) >> shift.
  std::uint32_t base = 0;
  unsigned shift = 0;
  // Per range, the values counted.
  std::vector<std::uint32_t> counts;
  std::array<CountedPosition, 2> located{};
  std::array<std::vector<std::uint32_t>, 2> gathered;
};

// Readies `selection` for values from `smallest` to `largest`, in at most 2^range_bits ranges of
// equal width.
inline void start_selection(RangeSelection& selection, std::uint32_t smallest,
                            std::uint32_t largest, unsigned range_bits) {
  const auto spread = static_cast<unsigned>(std::bit_width(largest - smallest));
  selection.base = smallest;
  selection.shift = spread > range_bits ? spread - range_bits : 0;
  selection.counts.assign(std::size_t{(largest - smallest) >> selection.shift} + 1, 0);
}

// What the first read needs of a selection, copied out of it so that a loop keeps it in registers:
// the compiler cannot tell that the counts it writes do not overwrite the base and shift.
struct RangeCounter {
  std::uint32_t* counts = nullptr;
  std::uint32_t base = 0;
  unsigned shift = 0;
};

inline RangeCounter range_counter(RangeSelection& selection) noexcept {
  return {selection.counts.data(), selection.base, selection.shift};
}

[[gnu::always_inline]] inline void count_value(const RangeCounter& counter,
                                               std::uint32_t value) noexcept {
  ++counter.counts[(value - counter.base) >> counter.shift];
}

// After the first read: locates `positions`, ascending and below the number of values counted,
// and makes room for what their ranges gather.
inline void locate_ranges(RangeSelection& selection, std::array<std::size_t, 2> positions) {
  selection.located = positions_in_ranges(selection.counts, positions);
  for (std::size_t p = 0; p < positions.size(); ++p) {
    selection.gathered[p].clear();
    selection.gathered[p].reserve(selection.counts[selection.located[p].range]);
  }
}

// What the second read needs of a selection, copied out of it for the same reason as RangeCounter:
// the gathered lists could otherwise overwrite it.
struct WantedRanges {
  std::uint32_t base = 0;
  unsigned shift = 0;
  std::array<std::uint32_t, 2> ranges{};
};

inline WantedRanges wanted_ranges(const RangeSelection& selection) noexcept {
  return {
      selection.base, selection.shift, {selection.located[0].range, selection.located[1].range}};
}

[[gnu::always_inline]] inline void gather_value(RangeSelection& selection, WantedRanges wanted,
                                                std::uint32_t value) {
  const std::uint32_t range = (value - wanted.base) >> wanted.shift;
  if (range == wanted.ranges[0]) selection.gathered[0].push_back(value);
  if (range == wanted.ranges[1]) selection.gathered[1].push_back(value);
}

// After the second read: the values at the two positions.
inline std::array<std::uint32_t, 2> selected(RangeSelection& selection) {
  return {select_at(selection.gathered[0], selection.located[0].within),
          select_at(selection.gathered[1], selection.located[1].within)};
}

// Whether a list of `size` values is selected by counting ranges: from range_selection_threshold
// values on, and below 2^32, since the counts are 32-bit.
inline bool counts_ranges(std::size_t size) noexcept {
  return size >= range_selection_threshold && size <= std::numeric_limits<std::uint32_t>::max();
}

// The values at `positions` (ascending, below the list's size) of the ascending order of
// `values`, which lie from `smallest` to `largest` and which it may reorder: by a range selection
// where counts_ranges, by comparisons otherwise. `selection` is scratch room that the caller may
// reuse from one list to the next.
inline std::array<std::uint32_t, 2> select_two(std::span<std::uint32_t> values,
                                               std::uint32_t smallest, std::uint32_t largest,
                                               std::array<std::size_t, 2> positions,
                                               RangeSelection& selection) {
  if (!counts_ranges(values.size())) {
    // The first position lies at or before the second, so it is selected from what stays before.
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(positions[0]);
    const auto second = values.begin() + static_cast<std::ptrdiff_t>(positions[1]);
    std::ranges::nth_element(values, second);
    std::ranges::nth_element(values.begin(), first, second);
    return {*first, *second};
  }
  start_selection(selection, smallest, largest, range_bits(values.size()));
  const RangeCounter counter = range_counter(selection);
  for (const std::uint32_t value : values) count_value(counter, value);
  locate_ranges(selection, positions);
  const WantedRanges wanted = wanted_ranges(selection);
  for (const std::uint32_t value : values) gather_value(selection, wanted, value);
  return selected(selection);
}

}  // namespace vessa_profile
