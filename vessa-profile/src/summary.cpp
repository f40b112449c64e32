/*
 * Reduces each finished group to one summary, then sorts and cuts the list for a query.
 * ordered_groups calls group_summary on each group in turn, which copies the running sums and asks
 * span_figures for the union and percentiles that those sums cannot give. It then ranks indices
 * with compare_groups, applies the limit, and moves the surviving summaries out in rank order.
 * Summaries and groups share one index until that last step, so neither vector may be reordered
 * before it.
 */
#include "summary.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <utility>

#include "range_selection.hpp"
#include "span_figures.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

// Both operands become doubles before the division, so 7 over 2 gives 3.5 rather than 3. The
// denominator is not checked here: callers must rule out zero.
double ratio(std::uint64_t numerator, std::uint64_t denominator) noexcept {
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

template <typename Offset>
GroupSummary group_summary(BasicFinishedGroup<Offset>& group, std::uint64_t clock_hz) {
  auto& spans = group.spans;
  const std::uint64_t sample_count = spans.size();

  // The name and dimensions are moved out, so a group can be summarised only once with these
  // intact.
  GroupSummary summary;
  summary.name = std::move(group.name);
  summary.dimensions = std::move(group.dimensions);
  summary.sample_count = sample_count;
  summary.tile_count = group.tile_count;
  summary.phase_count = group.phase_count;
  summary.work_cycles = group.work_cycles;
  summary.first_offset = group.first_offset;
  summary.last_offset = group.last_offset;
  // span_figures needs at least one span, and the mean below would divide by zero.
  if (spans.empty()) return summary;

  const SpanBounds bounds{group.first_offset, group.last_offset, group.work_cycles, group.longest};
  // The 50th comes before the 95th because span_figures takes ascending positions; its lengths
  // come back in the same order.
  const std::array<std::size_t, 2> positions = {percentile_index(spans.size(), 50),
                                                percentile_index(spans.size(), 95)};
  const SpanFigures figures = span_figures(spans, bounds, positions);
  summary.phase_cycles = figures.union_length;
  summary.phase_ms = cycles_to_ms(figures.union_length, clock_hz);
  // The union is zero when all spans have zero length. Otherwise 300 work cycles over a union of
  // 120 give 2.5 tiles active on average.
  summary.average_active_tiles =
      figures.union_length == 0 ? 0.0 : ratio(group.work_cycles, figures.union_length);
  summary.mean_cycles = ratio(group.work_cycles, sample_count);
  summary.p50_cycles = figures.lengths[0];
  summary.p95_cycles = figures.lengths[1];
  summary.maximum_cycles = group.longest;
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

template <typename Offset>
BasicOrderedGroups<Offset> ordered_groups(std::vector<BasicFinishedGroup<Offset>> groups,
                                          const Query& query, std::uint64_t clock_hz,
                                          bool keep_spans) {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  for (BasicFinishedGroup<Offset>& group : groups) {
    summaries.push_back(group_summary(group, clock_hz));
    // Handed back at once, for the next groups' sorting buffers to reuse.
    if (!keep_spans) group.spans = std::vector<BasicSpan<Offset>>();
  }
  // Positions are sorted rather than the summaries, so that each summary is moved once and its
  // group is known. The comparison ends on the unique name, so the order is total and the groups'
  // order cannot show.
  std::vector<std::uint32_t> positions(summaries.size());
  std::iota(positions.begin(), positions.end(), std::uint32_t{0});
  // Sorting must finish before any summary is moved out, since the comparison reads their names
  // and figures.
  std::ranges::sort(positions, [&](std::uint32_t left, std::uint32_t right) {
    return compare_groups(query.sort_by, summaries[left], summaries[right]) < 0;
  });
  // A limit of 0 returns no groups, and an absent one keeps all. The cast cannot lose bits, as the
  // limit is already known to be below the vector's size.
  if (query.limit && *query.limit < positions.size()) {
    positions.resize(static_cast<std::size_t>(*query.limit));
  }
  BasicOrderedGroups<Offset> ordered;
  ordered.summaries.reserve(positions.size());
  for (const std::uint32_t position : positions) {
    ordered.summaries.push_back(std::move(summaries[position]));
    // The same position indexes both vectors, which keeps each list of spans beside its own
    // summary.
    if (keep_spans) ordered.spans.push_back(std::move(groups[position].spans));
  }
  return ordered;
}

// The template bodies live in this source file, so other sources can link only against the 32-bit
// and 64-bit offsets instantiated here.
template GroupSummary group_summary(FinishedGroup& group, std::uint64_t clock_hz);
template GroupSummary group_summary(BasicFinishedGroup<std::uint64_t>& group,
                                    std::uint64_t clock_hz);
template OrderedGroups ordered_groups(std::vector<FinishedGroup> groups, const Query& query,
                                      std::uint64_t clock_hz, bool keep_spans);
template BasicOrderedGroups<std::uint64_t> ordered_groups(
    std::vector<BasicFinishedGroup<std::uint64_t>> groups, const Query& query,
    std::uint64_t clock_hz, bool keep_spans);

}  // namespace vessa_profile
