// The built-in scenarios: each builds a small report, runs one library operation and checks the
// answer against fixed values. Registered in ascending order of name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include "fixture.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace {

using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::self_check::sample;

// A condition check that fails with "assertion failed: " and the condition as written.
::testing::AssertionResult condition_holds(const char* condition_text, bool condition) {
  if (condition) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "assertion failed: " << condition_text;
}

// ASSERT_PRED_FORMAT1 passes the argument's source text and then its value, which is why
// condition_holds takes its parameters in that order. A failure leaves the test body at once. The
// macro takes one argument, so a comma in a condition has to sit inside parentheses, as the one in
// the all_of call below does.
#define ASSERT_CONDITION(condition) ASSERT_PRED_FORMAT1(condition_holds, condition)

}  // namespace

TEST(tests, calibration_normalizes_merged_invocations_and_excludes_graph_metadata) {
  auto first = sample(0, ProfileStepKind::Compute, "gemm-f16", 10, 50);
  first.step.metadata.push_back({"kernelSpec", "Gemm"});
  first.step.metadata.push_back({"invocations", "2"});
  first.step.metadata.push_back({"reason", "OperatorKernel"});
  // Copied only after all metadata is in place, so the two samples differ in nothing but their
  // counter readings and fall into one measurement.
  auto second = first;
  second.start_cycle = 100;
  second.end_cycle = 160;
  const std::vector<ProfileReport> reports{{1500000000, {{0, {first, second}}}}};

  const auto result = vessa_profile::calibrate_profiles(reports, "vessa21", "test-build");
  // The error alternative is ruled out first: FAIL prints its message and returns, so the std::get
  // below cannot throw.
  if (const auto* error = std::get_if<vessa_profile::CalibrationError>(&result)) {
    FAIL() << vessa_profile::message(*error);
  }
  const auto& database = std::get<vessa_profile::CalibrationDatabase>(result);

  ASSERT_EQ(database.measurements.size(), 1U);
  const auto& measurement = database.measurements.at(0);
  ASSERT_EQ(measurement.samples, 2U);
  // Cycles are per invocation: the first sample ran 50 - 10 = 40 cycles for 2 invocations, giving
  // 20, and the second 160 - 100 = 60, giving 30.
  ASSERT_EQ(measurement.minimum_cycles, 20U);
  ASSERT_EQ(measurement.maximum_cycles, 30U);
  ASSERT_CONDITION(!measurement.key.dimensions.contains("reason"));
  ASSERT_CONDITION(!measurement.key.dimensions.contains("invocations"));
}

// The tiles first read 100 and 120, so the common origin is 100 and both compute samples sit at
// 150 - 100 = 50. Measured from its own first reading, tile 3 would give 30 instead.
TEST(tests, common_origin_does_not_turn_first_exchange_skew_into_later_skew) {
  const ProfileReport report{1000000000,
                             {{2,
                               {sample(0, ProfileStepKind::Exchange, "", 100, 150),
                                sample(1, ProfileStepKind::Compute, "gemm", 150, 160)}},
                              {3,
                               {sample(0, ProfileStepKind::Exchange, "", 120, 150),
                                sample(1, ProfileStepKind::Compute, "gemm", 150, 160)}}}};
  vessa_profile::Query query;
  query.kind = vessa_profile::StepKind::Compute;
  query.sample_limit = 2;

  const auto result = vessa_profile::query(report, query);

  // The size is checked first because all_of holds for an empty list.
  ASSERT_EQ(result.samples.size(), 2U);
  ASSERT_CONDITION(
      std::ranges::all_of(result.samples, [](const auto& listed) { return listed.offset == 50; }));
  // Both tiles compute over the same [50, 60), which counts once.
  ASSERT_EQ(result.groups.at(0).phase_cycles, 10U);
}

TEST(tests, filters_by_normalized_time_and_metadata_across_counter_wrap) {
  // The first reading is 2^32 - 5, so the exchange wraps and occupies offsets [0, 10), and the
  // compute sample starts at 5 - (2^32 - 5) modulo 2^32 = 10.
  const ProfileReport report{1500000000,
                             {{9,
                               {sample(0, ProfileStepKind::Exchange, "", 4294967291, 5),
                                sample(1, ProfileStepKind::Compute, "add", 5, 15)}}}};
  vessa_profile::Query query;
  // Offset 12 lies in the compute sample's [10, 20) and past the end of the exchange; the metadata
  // filter selects the same sample.
  query.at_offset = 12;
  query.metadata = {{"block", "1"}};
  query.sample_limit = 1;

  const auto result = vessa_profile::query(report, query);

  ASSERT_EQ(result.matched_sample_count, 1U);
  ASSERT_EQ(result.samples.at(0).phase, 1U);
  ASSERT_EQ(result.samples.at(0).offset, 10U);
}

TEST(tests, groups_by_semantic_metadata_value) {
  const ProfileReport report{1000000000,
                             {{1,
                               {sample(0, ProfileStepKind::Compute, "add", 0, 10),
                                sample(1, ProfileStepKind::Compute, "add", 10, 30)}}}};
  vessa_profile::Query query;
  query.group_by = vessa_profile::GroupBy::Metadata;
  query.metadata_key = "block";

  const auto result = vessa_profile::query(report, query);

  ASSERT_EQ(result.groups.size(), 2U);
  // The group of 20 cycles comes before the one of 10, although its sample is met second.
  ASSERT_EQ(result.groups.at(0).name, "1");
  ASSERT_EQ(result.groups.at(1).name, "0");
}

TEST(tests, groups_parallel_samples_by_kernel) {
  const ProfileReport report{1000000000,
                             {{2, {sample(0, ProfileStepKind::Compute, "add", 100, 120)}},
                              {3, {sample(1, ProfileStepKind::Compute, "add", 100, 130)}}}};

  const auto result = vessa_profile::query(report, vessa_profile::Query{});

  ASSERT_EQ(result.groups.size(), 1U);
  // The spans [0, 20) and [0, 30) overlap, so they cover 30 cycles while the work adds up to 20 +
  // 30 = 50; the average is 50 / 30. ASSERT_EQ compares the doubles exactly.
  ASSERT_EQ(result.groups.at(0).phase_cycles, 30U);
  ASSERT_EQ(result.groups.at(0).work_cycles, 50U);
  ASSERT_EQ(result.groups.at(0).average_active_tiles, 1.6666666666666667);
  ASSERT_EQ(result.profile_span_cycles, 30U);
}

TEST(tests, phase_cycles_include_sequential_repeated_operations) {
  const ProfileReport report{1000000000,
                             {{2,
                               {sample(0, ProfileStepKind::Compute, "gemm", 100, 110),
                                sample(0, ProfileStepKind::Compute, "gemm", 110, 120)}},
                              {3,
                               {sample(0, ProfileStepKind::Compute, "gemm", 100, 108),
                                sample(0, ProfileStepKind::Compute, "gemm", 108, 116)}}}};

  const auto result = vessa_profile::query(report, vessa_profile::Query{});

  // Repeats within one phase add up: tile 2 is busy over [0, 20) and tile 3 over [0, 16), which
  // together cover 20 cycles, where the longest single sample has only 10. Work is 20 + 16 = 36,
  // and 36 / 20 = 1.8.
  ASSERT_EQ(result.groups.at(0).phase_cycles, 20U);
  ASSERT_EQ(result.groups.at(0).work_cycles, 36U);
  ASSERT_EQ(result.groups.at(0).average_active_tiles, 1.8);
}
