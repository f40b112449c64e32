#include "summary.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

bool by_start_then_end(const Interval& left, const Interval& right) noexcept {
  return left.start != right.start ? left.start < right.start : left.end < right.end;
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) noexcept {
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

std::uint64_t sorted_union_length(std::span<const Interval> sorted) noexcept {
  if (sorted.empty()) return 0;
  // One sweep: extend the current run while the next interval starts inside it or where it ends.
  std::uint64_t total = 0;
  Interval run = sorted.front();
  for (const Interval& next : sorted.subspan(1)) {
    if (next.start <= run.end) {
      run.end = std::max(run.end, next.end);
    } else {
      total += run.end - run.start;
      run = next;
    }
  }
  return total + (run.end - run.start);
}

std::uint64_t union_length(std::span<const Interval> intervals) {
  std::vector<Interval> sorted(intervals.begin(), intervals.end());
  std::ranges::sort(sorted, by_start_then_end);
  return sorted_union_length(sorted);
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) noexcept {
  if (sorted.empty()) return 0;
  // Clamping keeps the index inside the list and the product far from overflow.
  const std::uint64_t clamped = std::min<std::uint64_t>(percentage, 100);
  return sorted[(sorted.size() - 1) * clamped / 100];
}

GroupSummary group_summary(std::string name, Accumulator accumulator, std::uint64_t clock_hz) {
  auto& durations = accumulator.durations;
  std::ranges::sort(durations);
  std::ranges::sort(accumulator.intervals, by_start_then_end);
  const std::uint64_t phase_cycles = sorted_union_length(accumulator.intervals);
  const std::uint64_t sample_count = durations.size();

  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(accumulator.dimensions);
  summary.sample_count = sample_count;
  summary.tile_count = accumulator.tiles.size();
  summary.phase_count = accumulator.phases.size();
  summary.phase_cycles = phase_cycles;
  summary.phase_ms = cycles_to_ms(phase_cycles, clock_hz);
  summary.work_cycles = accumulator.work_cycles;
  summary.average_active_tiles =
      phase_cycles == 0 ? 0.0 : ratio(accumulator.work_cycles, phase_cycles);
  summary.mean_cycles = sample_count == 0 ? 0.0 : ratio(accumulator.work_cycles, sample_count);
  summary.p50_cycles = percentile(durations, 50);
  summary.p95_cycles = percentile(durations, 95);
  summary.maximum_cycles = durations.empty() ? 0 : durations.back();
  summary.first_offset = accumulator.first_offset;
  summary.last_offset = accumulator.last_offset;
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
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  while (!groups.empty()) {
    auto node = groups.extract(groups.begin());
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
