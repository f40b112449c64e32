#include "vessa_profile/selection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "matching.hpp"
#include "placement.hpp"
#include "prefetch.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

// Report order: the last key of both sorts, which makes them total orders, so that std::sort
// gives the same answer as a stable sort of the report-ordered list.
bool before_in_report(const MatchedSample& left, const MatchedSample& right) noexcept {
  if (left.tile_index != right.tile_index) return left.tile_index < right.tile_index;
  return left.sample_index < right.sample_index;
}

bool before_in_time(const MatchedSample& left, const MatchedSample& right) noexcept {
  if (left.offset != right.offset) return left.offset < right.offset;
  if (left.physical_tile != right.physical_tile) return left.physical_tile < right.physical_tile;
  return before_in_report(left, right);
}

// The keys of listed_before (listing.hpp), with report order standing in for the listing's
// arrival count: both grow along the pass, so the two orders agree.
bool before_by_length(const MatchedSample& left, const MatchedSample& right) noexcept {
  if (left.duration != right.duration) return left.duration > right.duration;
  if (left.physical_tile != right.physical_tile) return left.physical_tile < right.physical_tile;
  if (left.offset != right.offset) return left.offset < right.offset;
  return before_in_report(left, right);
}

// Appends the matched samples in report order. The query's own pass without its groups: the same
// origin, offsets, durations and predicate, so it selects exactly what the query counts. With
// `Prefetch` it prefetches samples ahead, as the query does when its filters read no step metadata
// (see prefetch_sample_ahead). The placer puts each sample on the timeline; its check is returned.
template <bool Prefetch, Placement Mode, bool Checked>
TimelineCheck collect(const vessa_package::ProfileReport& report, const Query& query,
                      std::vector<MatchedSample>& matched) {
  Placer<Mode, Checked> placer;
  placer.base = cycle_origin(report);
  // Decided once rather than asked of every sample.
  const bool filtered = filters_samples(query);
  for (std::size_t tile_index = 0; tile_index < report.tiles.size(); ++tile_index) {
    const auto& tile = report.tiles[tile_index];
    placer.start_tile(report, tile);
    for (std::size_t sample_index = 0; sample_index < tile.samples.size(); ++sample_index) {
      const auto& sample = tile.samples[sample_index];
      if constexpr (Prefetch) prefetch_sample_ahead(sample);
      const std::uint64_t offset = placer.place(sample);
      const std::uint32_t sample_duration = duration(sample);
      if (filtered && !sample_matches(query, tile.physical_tile, sample, offset, sample_duration)) {
        continue;
      }
      matched.push_back({tile_index, sample_index, tile.physical_tile, sample_duration, offset,
                         offset + sample_duration});
    }
  }
  return placer.check;
}

// The matched samples under `Mode`, in `order`, and the check of the timeline when `Checked`.
template <Placement Mode, bool Checked>
PlacedSamples placed_samples(const vessa_package::ProfileReport& report, const Query& query,
                             SampleOrder order) {
  PlacedSamples placed;
  std::vector<MatchedSample>& matched = placed.samples;
  // Without filters every sample is matched, and the count is known before the pass.
  if (!filters_samples(query)) {
    std::size_t sample_count = 0;
    for (const auto& tile : report.tiles) sample_count += tile.samples.size();
    matched.reserve(sample_count);
  }
  placed.timeline = query.metadata.empty() ? collect<true, Mode, Checked>(report, query, matched)
                                           : collect<false, Mode, Checked>(report, query, matched);
  // Lambdas rather than the comparison functions themselves: the sort inlines a lambda's body,
  // while through a function pointer it makes a call at every comparison.
  switch (order) {
    case SampleOrder::Report:
      // The pass already ran in report order.
      break;
    case SampleOrder::Time:
      std::ranges::sort(matched, [](const MatchedSample& left, const MatchedSample& right) {
        return before_in_time(left, right);
      });
      break;
    case SampleOrder::Length:
      std::ranges::sort(matched, [](const MatchedSample& left, const MatchedSample& right) {
        return before_by_length(left, right);
      });
      break;
  }
  return placed;
}

}  // namespace

std::vector<MatchedSample> matched_samples(const vessa_package::ProfileReport& report,
                                           const Query& query, SampleOrder order) {
  return placed_samples<Placement::CounterPeriod, false>(report, query, order).samples;
}

PlacedSamples matched_samples(const vessa_package::ProfileReport& report, const Query& query,
                              SampleOrder order, Placement placement) {
  if (placement == Placement::ExecutionOrder) {
    return placed_samples<Placement::ExecutionOrder, true>(report, query, order);
  }
  return placed_samples<Placement::CounterPeriod, true>(report, query, order);
}

}  // namespace vessa_profile
