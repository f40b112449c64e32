// A query's answer together with the record of its matched samples, for the stages that read
// them again after the groups are known.
#pragma once

#include <cstdint>
#include <vector>

#include "arrival_log.hpp"
#include "group_figures.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// What one query leaves behind.
struct QueryRun {
  // What query() returns.
  QueryReport report;
  // Every matched sample, in report order.
  ArrivalLog arrivals;
  // For each of report.groups, its samples' spans, in no particular order.
  std::vector<std::vector<Span>> group_spans;
};

// Runs `query` over `report` as query() does, keeping the arrival log and the returned groups'
// spans.
[[nodiscard]] QueryRun run_query(const vessa_package::ProfileReport& report, const Query& query);

}  // namespace vessa_profile
