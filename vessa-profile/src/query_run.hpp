// A query's answer together with the record of its matched samples, for the stages that read
// them again after the groups are known.
#pragma once

#include <cstdint>
#include <vector>

#include "arrival_log.hpp"
#include "group_figures.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

// What one query leaves behind, its offsets held as `Offset`.
template <typename Offset>
struct BasicQueryRun {
  // What query() returns.
  QueryReport report;
  // Every matched sample, in report order.
  BasicArrivalLog<Offset> arrivals;
  // For each of report.groups, its samples' spans, in no particular order.
  std::vector<std::vector<BasicSpan<Offset>>> group_spans;
  // The check of the timeline; all 0 when the run did not check it.
  TimelineCheck timeline;
};

using QueryRun = BasicQueryRun<std::uint32_t>;
using WideQueryRun = BasicQueryRun<std::uint64_t>;

// Runs `query` over `report` as query() does, keeping the arrival log and the returned groups'
// spans.
[[nodiscard]] QueryRun run_query(const vessa_package::ProfileReport& report, const Query& query);

// run_query with the samples placed by Placement::ExecutionOrder, with the check of the timeline.
[[nodiscard]] WideQueryRun run_query_in_execution_order(const vessa_package::ProfileReport& report,
                                                        const Query& query);

// run_query under Placement::CounterPeriod with the check of the timeline.
[[nodiscard]] QueryRun run_checked_query(const vessa_package::ProfileReport& report,
                                         const Query& query);

}  // namespace vessa_profile
