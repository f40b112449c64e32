// Several threads querying and calibrating the same shared reports at once must get exactly the
// single-threaded answers. Under ThreadSanitizer this also shows any write to shared input or any
// hidden shared state in the library.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "generator.hpp"
#include "oracle.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"

namespace {

using vessa_package::ProfileReport;
using vessa_profile::CalibrationResult;
using vessa_profile::Query;
using vessa_profile::QueryReport;

constexpr std::size_t thread_count = 4;
constexpr std::size_t rounds = 3;

// Shared inputs: small corner cases, one report made of many of their tiles so that calls run
// long enough to overlap, and report lists for calibration built from the same reports.
struct SharedInputs {
  std::vector<ProfileReport> reports;
  std::vector<Query> queries;
  std::vector<std::vector<ProfileReport>> report_lists;

  friend bool operator==(const SharedInputs&, const SharedInputs&) = default;
};

SharedInputs make_inputs() {
  SharedInputs inputs;
  ProfileReport merged;
  merged.clock_hz = 1500000000;
  for (std::uint64_t seed = 0; seed < 48; ++seed) {
    auto input = vessa_test::random_query_case(seed);
    for (const auto& tile : input.report.tiles) merged.tiles.push_back(tile);
    inputs.reports.push_back(std::move(input.report));
    inputs.queries.push_back(std::move(input.query));
  }
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    inputs.reports.push_back(merged);
    inputs.queries.push_back(vessa_test::random_query(seed, merged));
  }
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    inputs.report_lists.push_back(vessa_test::random_report_list(seed));
  }
  // Every report at once, with the clocks made equal so the calibration does real work.
  auto& all = inputs.report_lists.emplace_back(inputs.reports);
  for (auto& report : all) report.clock_hz = merged.clock_hz;
  return inputs;
}

struct Results {
  std::vector<QueryReport> queries;
  std::vector<CalibrationResult> calibrations;
};

// One thread's work: every query and calibration, starting at a different place per thread so
// that different calls overlap on the same report.
Results run_all(const SharedInputs& inputs, std::size_t start) {
  Results results;
  results.queries.resize(inputs.reports.size());
  results.calibrations.resize(inputs.report_lists.size());
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < inputs.reports.size(); ++k) {
      const std::size_t i = (start + k) % inputs.reports.size();
      results.queries[i] = vessa_profile::query(inputs.reports[i], inputs.queries[i]);
      if (i < inputs.report_lists.size()) {
        results.calibrations[i] =
            vessa_profile::calibrate_profiles(inputs.report_lists[i], "vessa21", "test-build");
      }
    }
  }
  return results;
}

TEST(ConcurrentCalls, MatchSingleThreadedResults) {
  const SharedInputs inputs = make_inputs();
  const Results expected = run_all(inputs, 0);

  // Each thread writes only its own slot; the latch releases them together so the calls overlap.
  std::vector<Results> per_thread(thread_count);
  std::latch start(static_cast<std::ptrdiff_t>(thread_count));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&inputs, &per_thread, &start, t] {
      start.arrive_and_wait();
      per_thread[t] = run_all(inputs, t * inputs.reports.size() / thread_count);
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(inputs == make_inputs()) << "the shared inputs were changed";
  for (std::size_t t = 0; t < thread_count; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    for (std::size_t i = 0; i < expected.queries.size(); ++i) {
      EXPECT_EQ(vessa_test::first_difference(expected.queries[i], per_thread[t].queries[i]), "")
          << "query " << i;
    }
    for (std::size_t i = 0; i < expected.calibrations.size(); ++i) {
      EXPECT_EQ(
          vessa_test::first_difference(expected.calibrations[i], per_thread[t].calibrations[i]), "")
          << "calibration " << i;
    }
  }
}

}  // namespace
