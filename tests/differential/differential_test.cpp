// The library against the reference on thousands of seeded random cases. A failure prints the
// seed, the first difference and the case as source text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "generator.hpp"
#include "oracle.hpp"
#include "partials.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"

namespace {

using namespace std::string_view_literals;

// Seeds per block; blocks are separate tests so that ctest spreads them over its jobs.
constexpr std::uint64_t query_seeds_per_block = 5000;
constexpr std::uint64_t report_lists_per_block = 2000;
constexpr std::uint64_t activity_seeds_per_block = 2500;
constexpr std::uint64_t execution_order_seeds_per_block = 1000;
// Enough failures to see a pattern without flooding the log.
constexpr int reported_failures = 3;

class DifferentialQuery : public testing::TestWithParam<std::uint64_t> {};

TEST_P(DifferentialQuery, MatchesOracle) {
  int failures = 0;
  const std::uint64_t first = GetParam() * query_seeds_per_block;
  for (std::uint64_t seed = first; seed < first + query_seeds_per_block; ++seed) {
    const auto input = vessa_test::random_query_case(seed);
    const std::string problem = vessa_test::check_query(input.report, input.query);
    if (problem.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": " << problem
                  << "\nreport: " << vessa_test::describe(input.report)
                  << "\nquery: " << vessa_test::describe(input.query);
    if (++failures == reported_failures) break;
  }
}

INSTANTIATE_TEST_SUITE_P(SeedBlocks, DifferentialQuery, testing::Range<std::uint64_t>(0, 8));

// A bucket count for a report of `span` cycles, one of eight kinds by `choice`: none, one, counts
// that mostly do not divide the span, and the span itself and its neighbours (held near 1,000 for
// long spans, whose buckets would outnumber what the reference can check).
std::uint64_t bucket_count(std::uint64_t choice, std::uint64_t span) {
  const std::uint64_t near = std::min<std::uint64_t>(span, 1000);
  const std::array<std::uint64_t, 8> counts = {0, 1, 3, 7, 64, near - 1, near, near + 1};
  return counts.at(choice % counts.size());
}

class DifferentialActivity : public testing::TestWithParam<std::uint64_t> {};

TEST_P(DifferentialActivity, MatchesOracle) {
  int failures = 0;
  const std::uint64_t first = GetParam() * activity_seeds_per_block;
  for (std::uint64_t seed = first; seed < first + activity_seeds_per_block; ++seed) {
    const auto input = vessa_test::random_query_case(seed);
    const std::uint64_t span = vessa_profile::query(input.report, input.query).profile_span_cycles;
    // Two kinds per seed, so that every pair of kinds meets within 64 seeds.
    for (const std::uint64_t choice : {seed, seed / 8}) {
      const std::uint64_t buckets = bucket_count(choice, span);
      const std::string problem = vessa_test::check_activity(input.report, input.query, buckets);
      if (problem.empty()) continue;
      ADD_FAILURE() << "seed " << seed << ", " << buckets << " buckets: " << problem
                    << "\nreport: " << vessa_test::describe(input.report)
                    << "\nquery: " << vessa_test::describe(input.query);
      if (++failures == reported_failures) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SeedBlocks, DifferentialActivity, testing::Range<std::uint64_t>(0, 4));

// Spans of tens of billions of cycles, so that buckets are billions of cycles long: samples that
// each take nearly a whole turn of the 32-bit counter, one after the other, and end exactly on
// the boundaries of 2, 3, 4, 6 and 12 buckets.
TEST(DifferentialActivityLongSpans, MatchesOracle) {
  vessa_package::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  auto& long_tile = report.tiles.emplace_back();
  std::uint32_t reading = 7;
  for (std::uint32_t i = 0; i < 12; ++i) {
    vessa_package::CycleSample sample;
    sample.start_cycle = reading;
    reading += 0xFFFF'FFF0U;  // wraps, as the counter does
    sample.end_cycle = reading;
    sample.step.kind =
        i % 3 == 0 ? vessa_package::ProfileStepKind::Idle : vessa_package::ProfileStepKind::Compute;
    sample.step.kernel = i % 2 == 0 ? "even" : "odd";
    long_tile.samples.push_back(sample);
  }
  auto& short_tile = report.tiles.emplace_back();
  short_tile.physical_tile = 1;
  short_tile.samples.push_back({.step = {}, .start_cycle = 7, .end_cycle = 1000});
  for (const std::uint64_t buckets :
       std::initializer_list<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 12, 64, 1000}) {
    EXPECT_EQ(vessa_test::check_activity(report, {}, buckets), "") << buckets << " buckets";
  }
}

// Execution-order placement against the reference: on the corner-heavy reports, whose runs are
// short but whose tiles start on both sides of the wrap and of 2^31, and on reports whose tiles
// run for several counter periods.
class DifferentialExecutionOrder : public testing::TestWithParam<std::uint64_t> {};

TEST_P(DifferentialExecutionOrder, MatchesOracle) {
  constexpr auto placement = vessa_profile::Placement::ExecutionOrder;
  int failures = 0;
  const std::uint64_t first = GetParam() * execution_order_seeds_per_block;
  for (std::uint64_t seed = first; seed < first + execution_order_seeds_per_block; ++seed) {
    for (const auto& input :
         {vessa_test::random_query_case(seed), vessa_test::long_run_case(seed)}) {
      const std::uint64_t span =
          vessa_profile::query(input.report, input.query, placement).report.profile_span_cycles;
      std::string problem = vessa_test::check_query(input.report, input.query, placement);
      if (problem.empty()) {
        problem = vessa_test::check_activity(input.report, input.query, bucket_count(seed, span),
                                             placement);
      }
      if (problem.empty()) continue;
      ADD_FAILURE() << "seed " << seed << ": " << problem
                    << "\nreport: " << vessa_test::describe(input.report)
                    << "\nquery: " << vessa_test::describe(input.query);
      if (++failures == reported_failures) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SeedBlocks, DifferentialExecutionOrder,
                         testing::Range<std::uint64_t>(0, 4));

// Labels the calibration copies unchanged: empty and high bytes included.
constexpr std::array<std::string_view, 3> targets = {"vessa21", "", "\xff\x80"};
constexpr std::array<std::string_view, 3> build_ids = {"test-build", "b\0c"sv, ""};

class DifferentialCalibration : public testing::TestWithParam<std::uint64_t> {};

TEST_P(DifferentialCalibration, MatchesOracle) {
  int failures = 0;
  const std::uint64_t first = GetParam() * report_lists_per_block;
  for (std::uint64_t seed = first; seed < first + report_lists_per_block; ++seed) {
    const auto reports = vessa_test::random_report_list(seed);
    const auto target = targets[seed % targets.size()];
    const auto build_id = build_ids[seed / targets.size() % build_ids.size()];
    const std::string problem = vessa_test::check_calibration(reports, target, build_id);
    if (problem.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": " << problem
                  << "\nreports: " << vessa_test::describe(reports);
    if (++failures == reported_failures) break;
  }
}

// Pooling must not depend on the order in which reports, tiles and samples arrive.
TEST_P(DifferentialCalibration, ShuffledInputGivesSameDatabase) {
  int failures = 0;
  const std::uint64_t first = GetParam() * report_lists_per_block;
  for (std::uint64_t seed = first; seed < first + report_lists_per_block; ++seed) {
    const auto reports = vessa_test::random_report_list(seed);
    const auto original = vessa_profile::calibrate_profiles(reports, "t", "b");
    const auto reordered =
        vessa_profile::calibrate_profiles(vessa_test::shuffled(reports, ~seed), "t", "b");
    const std::string difference = vessa_test::first_difference(original, reordered);
    if (difference.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": shuffling changed " << difference
                  << "\nreports: " << vessa_test::describe(reports);
    if (++failures == reported_failures) break;
  }
}

// Partials of any grouping of distinct reports, added and merged in any order, finish into what
// calibrate_profiles gives for the whole list, bit for bit, or fail with the same error.
TEST_P(DifferentialCalibration, PartialsInAnyGroupingGiveTheCalibration) {
  int failures = 0;
  const std::uint64_t first = GetParam() * report_lists_per_block;
  for (std::uint64_t seed = first; seed < first + report_lists_per_block; ++seed) {
    const auto reports = vessa_test::distinct_reports(vessa_test::random_report_list(seed));
    const auto target = targets[seed % targets.size()];
    const auto build_id = build_ids[seed / targets.size() % build_ids.size()];
    const auto whole = vessa_profile::calibrate_profiles(reports, target, build_id);
    auto source = vessa_test::seeded_source(~seed);
    const auto in_parts = vessa_test::calibrate_in_parts(reports, source, target, build_id);
    const std::string difference = vessa_test::first_difference(whole, in_parts);
    if (difference.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": partials changed " << difference
                  << "\nreports: " << vessa_test::describe(reports);
    if (++failures == reported_failures) break;
  }
}

INSTANTIATE_TEST_SUITE_P(SeedBlocks, DifferentialCalibration, testing::Range<std::uint64_t>(0, 4));

}  // namespace
