// The phase analysis against its reference on thousands of seeded random reports. A failure prints
// the seed, the first difference and the report as source text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "generator.hpp"
#include "phases_reference.hpp"
#include "vessa_profile/phases.hpp"
#include "vessa_profile/query.hpp"

namespace {

constexpr std::uint64_t seeds_per_block = 2000;
constexpr int reported_failures = 3;

// No filter mostly; otherwise the tiles or the phases of a few of the report's samples, or both.
vessa_profile::Query filters_for(std::uint64_t seed, const vessa_package::ProfileReport& report) {
  vessa_profile::Query filters;
  const std::uint64_t choice = seed % 8;
  if (choice < 5 || report.tiles.empty()) return filters;
  for (std::size_t i = 0; i < report.tiles.size(); i += 2) {
    const auto& tile = report.tiles[(i + seed) % report.tiles.size()];
    if (choice != 6) filters.tiles.insert(tile.physical_tile);
    if (choice != 5 && !tile.samples.empty()) {
      filters.phases.insert(tile.samples[seed % tile.samples.size()].step.phase);
    }
  }
  return filters;
}

void check_block(std::uint64_t block, bool phase_reports) {
  int failures = 0;
  const std::uint64_t first = block * seeds_per_block;
  for (std::uint64_t seed = first; seed < first + seeds_per_block; ++seed) {
    const auto report =
        phase_reports ? vessa_test::random_phase_report(seed) : vessa_test::random_report(seed);
    const auto filters = filters_for(seed, report);
    const std::string problem = vessa_test::check_phases(report, filters);
    if (problem.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": " << problem
                  << "\nreport: " << vessa_test::describe(report)
                  << "\nfilters: " << vessa_test::describe(filters);
    if (++failures == reported_failures) break;
  }
}

class DifferentialPhases : public testing::TestWithParam<std::uint64_t> {};

// Reports in which barriers meet across tiles.
TEST_P(DifferentialPhases, MatchesReference) { check_block(GetParam(), true); }

// The corner-heavy reports as the other differential tests draw them.
TEST_P(DifferentialPhases, MatchesReferenceOnCornerReports) { check_block(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(SeedBlocks, DifferentialPhases, testing::Range<std::uint64_t>(0, 2));

}  // namespace
