#include "vessa_profile/query.hpp"

#include <algorithm>
#include <utility>

#include "accumulate.hpp"
#include "listing.hpp"
#include "matching.hpp"
#include "summary.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

QueryReport query(const vessa_package::ProfileReport& report, const Query& query) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;

  for (const auto& tile : report.tiles) result.sample_count += tile.samples.size();
  const std::uint32_t base = cycle_origin(report);
  GroupTable groups;
  Listing listing{query.sample_limit, {}, 0};

  // One pass in report order serves the span, the matching, the groups and the listing; the
  // order fixes which sample creates each group and how equal candidates are listed. The span
  // and the count run in locals, which the compiler can keep in registers across the pass.
  std::uint64_t span = 0;
  std::uint64_t matched = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const std::uint64_t offset = timeline_offset(sample.start_cycle, base);
      const std::uint32_t sample_duration = duration(sample);
      span = std::max(span, offset + sample_duration);
      if (!sample_matches(query, tile.physical_tile, sample, offset, sample_duration)) continue;
      ++matched;
      add_sample(groups, query, tile.physical_tile, sample, offset, sample_duration);
      if (may_list(listing, sample_duration)) {
        offer(listing, tile.physical_tile, offset, sample_duration, sample);
      }
    }
  }

  result.profile_span_cycles = span;
  result.matched_sample_count = matched;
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
