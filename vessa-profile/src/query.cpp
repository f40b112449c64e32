#include "vessa_profile/query.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "group_table.hpp"
#include "listing.hpp"
#include "matching.hpp"
#include "placement.hpp"
#include "prefetch.hpp"
#include "query_run.hpp"
#include "summary.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

struct PassTotals {
  // The largest end offset of any sample: the profile span.
  std::uint64_t largest_end = 0;
  std::uint64_t matched = 0;
  TimelineCheck timeline;
};

// One pass in report order serves the span, the matching, the groups and the listing; the order
// fixes which sample creates each group and how equal candidates are listed. The totals run in
// locals, which the compiler can keep in registers across the pass. With `Prefetch` the pass
// prefetches samples ahead (see prefetch_sample_ahead); a query that reads step metadata also
// reads each step's separately allocated entries, and runs faster without. The placer puts each
// sample on the timeline (see Placer).
template <bool Prefetch, GroupBy Grouping, Placement Mode, bool Checked>
PassTotals pass(const vessa_package::ProfileReport& report, const Query& query,
                Placer<Mode, Checked> placer, BasicGroupTable<PlacedOffset<Mode>>& groups,
                Listing& listing) {
  PassTotals totals;
  // Decided once rather than asked of every sample.
  const bool filtered = filters_samples(query);
  const bool lists = listing.limit > 0;
  for (const auto& tile : report.tiles) {
    placer.start_tile(report, tile);
    for (const auto& sample : tile.samples) {
      if constexpr (Prefetch) prefetch_sample_ahead(sample);
      const std::uint64_t offset = placer.place(sample);
      const std::uint32_t sample_duration = duration(sample);
      totals.largest_end = std::max(totals.largest_end, offset + sample_duration);
      if (filtered && !sample_matches(query, tile.physical_tile, sample, offset, sample_duration)) {
        continue;
      }
      ++totals.matched;
      groups.template add_sample_as<Grouping>(query, tile.physical_tile, sample, offset,
                                              sample_duration);
      if (lists && may_list(listing, sample_duration)) {
        offer(listing, tile.physical_tile, offset, sample_duration, sample);
      }
    }
  }
  totals.timeline = placer.check;
  return totals;
}

// The pass made for the query's grouping and for whether it reads step metadata.
template <Placement Mode, bool Checked>
PassTotals grouped_pass(const vessa_package::ProfileReport& report, const Query& query,
                        Placer<Mode, Checked> placer, BasicGroupTable<PlacedOffset<Mode>>& groups,
                        Listing& listing) {
  return with_grouping(query.group_by, [&](auto grouping) {
    constexpr GroupBy by = decltype(grouping)::value;
    const bool reads_metadata = !query.metadata.empty() || by == GroupBy::Metadata;
    return reads_metadata ? pass<false, by>(report, query, placer, groups, listing)
                          : pass<true, by>(report, query, placer, groups, listing);
  });
}

// The query's pass under `Mode`, checking the timeline when `Checked`, and everything after it.
// With `keep` the run holds the arrival log and the returned groups' spans; without, the spans
// are released as their groups are summarised.
template <Placement Mode, bool Checked>
BasicQueryRun<PlacedOffset<Mode>> run_pass(const vessa_package::ProfileReport& report,
                                           const Query& query, bool keep) {
  using Offset = PlacedOffset<Mode>;
  BasicQueryRun<Offset> run;
  QueryReport& result = run.report;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;

  for (const auto& tile : report.tiles) result.sample_count += tile.samples.size();
  Placer<Mode, Checked> placer;
  placer.base = cycle_origin(report);
  BasicGroupTable<Offset> groups;
  Listing listing{query.sample_limit, {}, 0};

  const PassTotals totals = grouped_pass(report, query, placer, groups, listing);
  result.profile_span_cycles = totals.largest_end;
  result.matched_sample_count = totals.matched;
  run.timeline = totals.timeline;
  BasicFinishedTable<Offset> finished = std::move(groups).finalize();
  BasicOrderedGroups<Offset> ordered =
      ordered_groups(std::move(finished.groups), query, report.clock_hz, keep);
  result.groups = std::move(ordered.summaries);
  if (keep) {
    run.group_spans = std::move(ordered.spans);
    run.arrivals = std::move(finished.arrivals);
  }
  const auto listed = listed_candidates(std::move(listing));
  result.samples.reserve(listed.size());
  for (const Candidate& candidate : listed) {
    result.samples.push_back(sample_record(candidate));
  }
  result.profile_span_ms = cycles_to_ms(result.profile_span_cycles, report.clock_hz);
  return run;
}

}  // namespace

QueryRun run_query(const vessa_package::ProfileReport& report, const Query& query) {
  return run_pass<Placement::CounterPeriod, false>(report, query, true);
}

WideQueryRun run_query_in_execution_order(const vessa_package::ProfileReport& report,
                                          const Query& query) {
  return run_pass<Placement::ExecutionOrder, true>(report, query, true);
}

QueryRun run_checked_query(const vessa_package::ProfileReport& report, const Query& query) {
  return run_pass<Placement::CounterPeriod, true>(report, query, true);
}

QueryReport query(const vessa_package::ProfileReport& report, const Query& query) {
  return run_pass<Placement::CounterPeriod, false>(report, query, false).report;
}

PlacedQueryReport query(const vessa_package::ProfileReport& report, const Query& query,
                        Placement placement) {
  if (placement == Placement::ExecutionOrder) {
    auto run = run_pass<Placement::ExecutionOrder, true>(report, query, false);
    return {std::move(run.report), run.timeline};
  }
  auto run = run_pass<Placement::CounterPeriod, true>(report, query, false);
  return {std::move(run.report), run.timeline};
}

}  // namespace vessa_profile
