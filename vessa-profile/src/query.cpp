#include "vessa_profile/query.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "accumulate.hpp"
#include "listing.hpp"
#include "matching.hpp"
#include "summary.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

// How many samples ahead of the one in hand the pass requests a sample's cache lines.
constexpr std::uintptr_t prefetch_distance = 16;

// Requests the cache lines of the sample `prefetch_distance` places after `sample`, which may lie
// past the end of its list (a prefetch never faults). Samples lie next to each other, so a line
// every 64 bytes of each sample covers the whole list. A query that reads only a few fields of
// each sample (about 150 bytes) touches one or two of its three lines, a gapped pattern that the
// processor's own prefetching follows poorly; requesting every line keeps the read a stream.
inline void prefetch_ahead(const vessa_package::CycleSample& sample) noexcept {
  const std::uintptr_t ahead =
      reinterpret_cast<std::uintptr_t>(&sample) + prefetch_distance * sizeof(sample);
  for (std::uintptr_t line = 0; line < sizeof(sample); line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(ahead + line));
  }
}

struct PassTotals {
  // The largest end offset of any sample.
  std::uint64_t span = 0;
  std::uint64_t matched = 0;
};

// One pass in report order serves the span, the matching, the groups and the listing; the order
// fixes which sample creates each group and how equal candidates are listed. The totals run in
// locals, which the compiler can keep in registers across the pass. With `Prefetch` the pass
// requests samples ahead (see prefetch_ahead); a query that reads step metadata also reads each
// step's separately allocated entries, and measured faster without.
template <bool Prefetch>
PassTotals pass(const vessa_package::ProfileReport& report, const Query& query, std::uint32_t base,
                GroupTable& groups, Listing& listing) {
  PassTotals totals;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      if constexpr (Prefetch) prefetch_ahead(sample);
      const std::uint64_t offset = timeline_offset(sample.start_cycle, base);
      const std::uint32_t sample_duration = duration(sample);
      totals.span = std::max(totals.span, offset + sample_duration);
      if (!sample_matches(query, tile.physical_tile, sample, offset, sample_duration)) continue;
      ++totals.matched;
      add_sample(groups, query, tile.physical_tile, sample, offset, sample_duration);
      if (may_list(listing, sample_duration)) {
        offer(listing, tile.physical_tile, offset, sample_duration, sample);
      }
    }
  }
  return totals;
}

}  // namespace

QueryReport query(const vessa_package::ProfileReport& report, const Query& query) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;

  for (const auto& tile : report.tiles) result.sample_count += tile.samples.size();
  const std::uint32_t base = cycle_origin(report);
  GroupTable groups;
  Listing listing{query.sample_limit, {}, 0};

  const bool reads_metadata = !query.metadata.empty() || query.group_by == GroupBy::Metadata;
  const PassTotals totals = !reads_metadata ? pass<true>(report, query, base, groups, listing)
                                            : pass<false>(report, query, base, groups, listing);
  result.profile_span_cycles = totals.span;
  result.matched_sample_count = totals.matched;
  result.groups = ordered_groups(std::move(groups), query, report.clock_hz);
  const auto listed = listed_candidates(std::move(listing));
  result.samples.reserve(listed.size());
  for (const Candidate& candidate : listed) {
    result.samples.push_back(sample_record(candidate));
  }
  result.profile_span_ms = cycles_to_ms(result.profile_span_cycles, report.clock_hz);
  return result;
}

}  // namespace vessa_profile
