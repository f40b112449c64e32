// Turning accumulated groups into ordered summaries.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "accumulate.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// Length of the union of intervals already sorted by start, then end. O(n), no allocation.
[[nodiscard]] std::uint64_t sorted_union_length(std::span<const Interval> sorted) noexcept;

// The summary of one group; consumes the group's name and accumulator.
[[nodiscard]] GroupSummary group_summary(std::string name, Accumulator accumulator,
                                         std::uint64_t clock_hz);

// The order of two summaries under `sort_by`, ties broken by first_offset and then by name, so
// the order is total over a query's groups.
[[nodiscard]] std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                                  const GroupSummary& right) noexcept;

// Every group of the table as a summary, ordered by the query's sort_by and cut to its limit.
// Consumes the table.
[[nodiscard]] std::vector<GroupSummary> ordered_groups(GroupTable groups, const Query& query,
                                                       std::uint64_t clock_hz);

}  // namespace vessa_profile
