/*
 * Orders a query's groups for display in two stages: library_order names the key that the library
 * sorts by, and arrangement then works out a permutation of the list that comes back. Only the
 * name and time orders are sorted again here; the others keep the order they arrive in.
 * arrange_groups applies that permutation to the groups themselves, so both stages must be given
 * the same GroupOrder.
 */
#include "group_order.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vessa_cli {

namespace {

[[nodiscard]] bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at the start of `text`.
[[nodiscard]] std::string_view digit_run(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  return text.substr(0, end);
}

// -1, 0 or 1 as the numbers written in two runs of digits compare.
[[nodiscard]] int compare_numbers(std::string_view left, std::string_view right) {
  // Leading zeros say nothing of the value; what remains compares by length, then by digits.
  left.remove_prefix(std::min(left.find_first_not_of('0'), left.size()));
  // find_first_not_of gives npos for a run of zeros alone, and the minimum turns that into the
  // whole length: "000" becomes empty and so equals "0".
  right.remove_prefix(std::min(right.find_first_not_of('0'), right.size()));
  // Comparing lengths instead of converting means that no run of digits can overflow an integer:
  // "12" against "9" is settled as two digits against one.
  if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  const int order = left.compare(right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

vessa_profile::SortBy library_order(GroupOrder order) {
  switch (order) {
    case GroupOrder::PhaseCycles:
      return vessa_profile::SortBy::PhaseCycles;
    case GroupOrder::WorkCycles:
      return vessa_profile::SortBy::WorkCycles;
    case GroupOrder::MaximumCycles:
      return vessa_profile::SortBy::MaximumCycles;
    case GroupOrder::Samples:
      return vessa_profile::SortBy::Samples;
    case GroupOrder::Name:
    case GroupOrder::Time:
      return vessa_profile::SortBy::Name;
  }
  return vessa_profile::SortBy::PhaseCycles;
}

bool natural_before(std::string_view left, std::string_view right) {
  std::string_view l = left;
  std::string_view r = right;
  while (!l.empty() && !r.empty()) {
    if (is_digit(l.front()) && is_digit(r.front())) {
      const std::string_view left_number = digit_run(l);
      const std::string_view right_number = digit_run(r);
      if (const int order = compare_numbers(left_number, right_number); order != 0) {
        return order < 0;
      }
      // Each side drops its own run, since equal numbers can differ in length: "007" gives up
      // three bytes, "7" one.
      l.remove_prefix(left_number.size());
      r.remove_prefix(right_number.size());
      continue;
    }
    if (l.front() != r.front()) {
      return static_cast<unsigned char>(l.front()) < static_cast<unsigned char>(r.front());
    }
    l.remove_prefix(1);
    r.remove_prefix(1);
  }
  // One text has run out, and it goes first: "phase" comes before "phase 2".
  if (l.empty() != r.empty()) return l.empty();
  // Equal as numbers and words: the bytes decide.
  return std::lexicographical_compare(
      left.begin(), left.end(), right.begin(), right.end(),
      [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}

std::vector<std::size_t> arrangement(const std::vector<vessa_profile::GroupSummary>& groups,
                                     GroupOrder order, bool reverse) {
  std::vector<std::size_t> positions(groups.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  if (order == GroupOrder::Name) {
    std::ranges::stable_sort(positions, [&](std::size_t left, std::size_t right) {
      return natural_before(groups[left].name, groups[right].name);
    });
  } else if (order == GroupOrder::Time) {
    // The groups arrive in byte order of their names, which breaks ties of the first offset.
    std::ranges::stable_sort(positions, [&](std::size_t left, std::size_t right) {
      return groups[left].first_offset < groups[right].first_offset;
    });
  }
  if (reverse) std::ranges::reverse(positions);
  return positions;
}

void arrange_groups(std::vector<vessa_profile::GroupSummary>& groups, GroupOrder order,
                    bool reverse) {
  std::vector<vessa_profile::GroupSummary> arranged;
  arranged.reserve(groups.size());
  // The positions are complete before the first move, so no comparison reads a moved-from name,
  // and each group is moved exactly once.
  for (const std::size_t i : arrangement(groups, order, reverse)) {
    arranged.push_back(std::move(groups[i]));
  }
  groups = std::move(arranged);
}

}  // namespace vessa_cli
