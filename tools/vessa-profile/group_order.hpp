// The orders in which the tool shows a query's groups: the library's own, and program order,
// each of them reversible. Applied after the library has summarised every group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vessa_profile/grouping.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_cli {

// An order of the groups on the command line (--sort-by).
enum class GroupOrder : std::uint8_t {
  PhaseCycles,
  WorkCycles,
  MaximumCycles,
  Samples,
  // By name, embedded numbers compared by value: a display order.
  Name,
  // By first offset, earliest first: the order in which the groups began.
  Time,
};

// The library's order that the query asks for; the tool reorders Name and Time itself.
[[nodiscard]] vessa_profile::SortBy library_order(GroupOrder order);

// Whether `left` comes before `right` when runs of digits compare as numbers ("phase 2/0"
// before "phase 10/0") and everything else byte by byte. Numbers equal in value but written
// differently ("7" and "007") and texts otherwise equal fall back to the byte order, so the
// order is total.
[[nodiscard]] bool natural_before(std::string_view left, std::string_view right);

// The positions of `groups`, as the library ordered them for library_order(order), in `order`,
// reversed when `reverse` is set; stable, like arrange_groups.
[[nodiscard]] std::vector<std::size_t> arrangement(
    const std::vector<vessa_profile::GroupSummary>& groups, GroupOrder order, bool reverse);

// Puts `groups`, as the library ordered them for library_order(order), into `order`, reversed
// when `reverse` is set. Stable: ties keep the library's order.
void arrange_groups(std::vector<vessa_profile::GroupSummary>& groups, GroupOrder order,
                    bool reverse);

}  // namespace vessa_cli
