// A query's answer as the tool and the Python package show it: every group summarised by the
// library, then ordered and cut by the front end, with what the cut left out still counted.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "vessa_profile/query.hpp"

namespace vessa_io {

struct QueryAnswer {
  // The library's answer; its groups in the front end's order and cut to its limit.
  vessa_profile::QueryReport report;
  // Groups before the limit.
  std::uint64_t group_count = 0;
  // Work cycles of every matched sample: the sum over all groups, before the limit.
  std::uint64_t matched_work_cycles = 0;
};

// The answer of a query that summarised every group (run without a limit), with its counts taken
// before any cut.
[[nodiscard]] inline QueryAnswer uncut_answer(vessa_profile::QueryReport&& report) {
  QueryAnswer answer{std::move(report), 0, 0};
  answer.group_count = answer.report.groups.size();
  for (const auto& group : answer.report.groups) answer.matched_work_cycles += group.work_cycles;
  return answer;
}

// Keeps the first `limit` groups of the answer; all of them without a limit.
inline void cut_groups(QueryAnswer& answer, std::optional<std::uint64_t> limit) {
  auto& groups = answer.report.groups;
  if (limit && *limit < groups.size()) groups.resize(static_cast<std::size_t>(*limit));
}

}  // namespace vessa_io
