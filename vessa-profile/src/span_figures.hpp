// The figures of a group's spans that need more than running sums: the length of their union on
// the timeline and two percentiles of their lengths. Three strategies compute the same figures;
// chosen_strategy picks one by the group's size and shape, and tests may force any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "group_figures.hpp"

namespace vessa_profile {

// How span_figures orders a group's spans for the union.
enum class SpanStrategy : std::uint8_t {
  // A comparison sort by start. Cheapest for small groups.
  Sort,
  // A least-significant-digit radix sort by start: two or three counting passes.
  Radix,
  // Cells of the group's stretch of the timeline: the cells some span covers whole count
  // whole, and only the pieces of spans in the other cells are sorted. For crowded groups, where
  // many tiles run the same work side by side. Falls back to the radix sort when too many spans
  // start in cells that no span covers whole.
  Cells,
};

// What the strategies know of a group besides its spans; all of them lie within
// [first_offset, last_offset].
struct SpanBounds {
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
  // Sum of the lengths.
  std::uint64_t work_cycles = 0;
  // Longest length.
  std::uint32_t longest = 0;
};

// The union's length, and the lengths at two positions of their ascending order.
struct SpanFigures {
  std::uint64_t union_length = 0;
  std::array<std::uint32_t, 2> lengths{};

  friend bool operator==(const SpanFigures&, const SpanFigures&) = default;
};

// Whether the Cells strategy may serve spans of these bounds: its cells must fit the second-level
// cache.
[[nodiscard]] bool cells_fit(std::size_t size, const SpanBounds& bounds) noexcept;

// The strategy for `size` spans of these bounds: Sort for small groups (and for groups of 2^32
// spans or more, which the counting strategies' 32-bit counts cannot take), Cells for crowded ones
// whose cells fit, Radix otherwise.
[[nodiscard]] SpanStrategy chosen_strategy(std::size_t size, const SpanBounds& bounds) noexcept;

// The figures of `spans`, non-empty, which it reorders, by `strategy` (Cells only where cells_fit,
// Radix and Cells only below 2^32 spans).
// `positions` are ascending positions below spans.size(). Every strategy gives the same figures.
[[nodiscard]] SpanFigures span_figures(std::vector<Span>& spans, const SpanBounds& bounds,
                                       std::array<std::size_t, 2> positions, SpanStrategy strategy);

// span_figures by chosen_strategy.
[[nodiscard]] SpanFigures span_figures(std::vector<Span>& spans, const SpanBounds& bounds,
                                       std::array<std::size_t, 2> positions);

// The figures of wide spans, non-empty, which it may reorder. Spans within 2^32 - 1 cycles of
// first_offset are counted from it as narrow ones and go to the strategy chosen for them; wider
// groups are sorted by start, as the Sort strategy does, since the counting strategies take 32-bit
// starts only.
[[nodiscard]] SpanFigures span_figures(std::vector<WideSpan>& spans, const SpanBounds& bounds,
                                       std::array<std::size_t, 2> positions);

}  // namespace vessa_profile
