// Turning finished groups into ordered summaries.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "group_figures.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// The summary of one group, whose span figures come from the strategy chosen for its size and
// shape. Takes the group's name and dimensions, and leaves its spans in it, reordered.
template <typename Offset>
[[nodiscard]] GroupSummary group_summary(BasicFinishedGroup<Offset>& group, std::uint64_t clock_hz);

// The order of two summaries under `sort_by`, ties broken by first_offset and then by name, so
// the order is total over a query's groups.
[[nodiscard]] std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                                  const GroupSummary& right) noexcept;

// The groups that a query returns.
template <typename Offset>
struct BasicOrderedGroups {
  // Ordered by the query's sort_by and cut to its limit.
  std::vector<GroupSummary> summaries;
  // When asked for: for each summary, its group's spans, in no particular order.
  std::vector<std::vector<BasicSpan<Offset>>> spans;
};

using OrderedGroups = BasicOrderedGroups<std::uint32_t>;

// Every group as a summary, ordered by the query's sort_by and cut to its limit; the order of
// `groups` does not matter. At most 2^32 - 1 groups, as a group table holds. Without
// `keep_spans` each group's spans are released as soon as it is summarised.
template <typename Offset>
[[nodiscard]] BasicOrderedGroups<Offset> ordered_groups(
    std::vector<BasicFinishedGroup<Offset>> groups, const Query& query, std::uint64_t clock_hz,
    bool keep_spans = false);

}  // namespace vessa_profile
