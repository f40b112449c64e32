// Comparison of two reports on every matched sample: the figures of both query answers, and a
// rank test and shift per matched group on the lengths of its samples.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "group_keys.hpp"
#include "invocations.hpp"
#include "vessa_profile/compare.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_profile {

namespace {

// The lengths of one group on one side, and whether a step of it carried an invocation count.
struct GroupLengths {
  std::vector<std::uint32_t> lengths;
  bool per_invocation = false;
};

using LengthsByGroup = std::map<std::string, GroupLengths, std::less<>>;

// The lengths of every matched sample of `report`, by group name, each group's lengths sorted.
[[nodiscard]] LengthsByGroup group_lengths(const vessa_package::ProfileReport& report,
                                           const Query& query, Placement placement) {
  LengthsByGroup groups;
  NameBuffer buffer{};
  // Runs of samples of one group are common (a tile's steps repeat), so the last group found is
  // tried first, before a look-up by name.
  std::string_view last_name;
  GroupLengths* last = nullptr;
  for (const MatchedSample& matched :
       matched_samples(report, query, SampleOrder::Report, placement).samples) {
    const auto& tile = report.tiles[matched.tile_index];
    const auto& sample = tile.samples[matched.sample_index];
    const std::string_view name = group_name(query, tile.physical_tile, sample, buffer);
    if (last == nullptr || name != last_name) {
      auto found = groups.find(name);
      if (found == groups.end()) found = groups.emplace(std::string(name), GroupLengths{}).first;
      last = &found->second;
      last_name = found->first;
    }
    const auto invocations = step_invocations(sample.step);
    last->per_invocation = last->per_invocation || invocations.has_value();
    last->lengths.push_back(per_invocation(matched.duration, invocations.value_or(1)));
  }
  for (auto& entry : groups) std::ranges::sort(entry.second.lengths);
  return groups;
}

}  // namespace

std::string_view basis_name(LengthBasis basis) noexcept {
  return basis == LengthBasis::Invocation ? "invocation" : "sample";
}

ReportComparison compare_report_samples(const vessa_package::ProfileReport& base,
                                        const vessa_package::ProfileReport& current,
                                        const Query& query, ComparisonOrder order,
                                        GroupFigure leading, double threshold, double alpha,
                                        Placement placement) {
  Query every_group = query;
  every_group.limit.reset();
  every_group.sample_limit = 0;
  ReportComparison comparison =
      compare_reports(vessa_profile::query(base, every_group, placement).report,
                      vessa_profile::query(current, every_group, placement).report, order, leading);
  const LengthsByGroup base_lengths = group_lengths(base, every_group, placement);
  const LengthsByGroup current_lengths = group_lengths(current, every_group, placement);
  std::vector<std::size_t> tested;
  std::vector<double> p_values;
  for (std::size_t i = 0; i < comparison.groups.size(); ++i) {
    auto& row = comparison.groups[i];
    if (row.presence != Presence::Both) continue;
    const auto b = base_lengths.find(row.name);
    const auto c = current_lengths.find(row.name);
    if (b == base_lengths.end() || c == current_lengths.end()) continue;
    GroupTest test;
    test.basis = b->second.per_invocation || c->second.per_invocation ? LengthBasis::Invocation
                                                                      : LengthBasis::Sample;
    test.lengths = compare_lengths(b->second.lengths, c->second.lengths, alpha);
    row.test = test;
    tested.push_back(i);
    p_values.push_back(test.lengths.test.p_value);
  }
  const std::vector<double> adjusted = benjamini_hochberg(p_values);
  for (std::size_t t = 0; t < tested.size(); ++t) {
    auto& tested_row = comparison.groups[tested[t]].test;
    if (!tested_row) continue;
    GroupTest& test = *tested_row;
    test.adjusted_p = adjusted[t];
    const auto& shift = test.lengths.shift;
    if (shift && shift->relative) {
      test.verdict =
          verdict(shift->relative->lower, shift->relative->upper, adjusted[t], threshold, alpha);
    }
  }
  comparison.tested = TestSettings{threshold, alpha, tested.size()};
  return comparison;
}

}  // namespace vessa_profile
