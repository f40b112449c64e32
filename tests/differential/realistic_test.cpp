// The library against the reference on small reports of the realistic shape. Unlike the random
// cases, their groups hold hundreds to thousands of samples from many tiles, which takes the
// engine's paths for large groups: radix ordering of the busy intervals, selection of the
// percentiles, distinct counts over dense tile and phase numbers.
#include "realistic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oracle.hpp"
#include "vessa_profile/query.hpp"

namespace {

using vessa_profile::GroupBy;
using vessa_profile::Query;
using vessa_profile::SortBy;

vessa_package::ProfileReport small_realistic_report(std::uint64_t seed) {
  vessa_generator::RealisticShape shape;
  shape.tiles = 24;
  shape.samples_per_tile = 400;
  shape.kernels = 30;
  shape.phases = 7;
  shape.seed = seed;
  return vessa_generator::realistic_report(shape);
}

TEST(RealisticReports, QueriesMatchOracle) {
  const struct {
    const char* name;
    void (*narrow)(Query&);
  } filters[] = {
      {"everything", [](Query&) {}},
      {"compute, listed",
       [](Query& q) {
         q.kind = vessa_profile::StepKind::Compute;
         q.sample_limit = 7;
       }},
      {"an instant", [](Query& q) { q.at_offset = 400000; }},
      {"metadata, limited",
       [](Query& q) {
         q.metadata.push_back({"reason", std::nullopt});
         q.limit = 5;
       }},
      {"tiles and phases, listed",
       [](Query& q) {
         q.tiles = {1, 5, 9};
         q.phases = {2, 3};
         q.sample_limit = 50;
       }},
  };
  for (const std::uint64_t seed : {1U, 2U}) {
    const auto report = small_realistic_report(seed);
    for (const auto group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                                GroupBy::Tile, GroupBy::Metadata}) {
      for (const auto sort_by : {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                                 SortBy::Samples, SortBy::Name}) {
        for (const auto& filter : filters) {
          Query query;
          query.group_by = group_by;
          query.sort_by = sort_by;
          query.metadata_key = "block";
          filter.narrow(query);
          SCOPED_TRACE(std::string(filter.name) + ", seed " + std::to_string(seed) + ", group_by " +
                       std::to_string(static_cast<int>(group_by)) + ", sort_by " +
                       std::to_string(static_cast<int>(sort_by)));
          EXPECT_EQ(vessa_test::check_query(report, query), "");
        }
      }
    }
  }
}

// Groups of thousands of samples from many tiles, cut into buckets that samples straddle and
// cover whole, a bucket count that does not divide the span, and one that it nearly matches.
TEST(RealisticReports, ActivityMatchesOracle) {
  const auto report = small_realistic_report(3);
  for (const auto group_by : {GroupBy::Kernel, GroupBy::Phase, GroupBy::Tile}) {
    for (const std::uint64_t buckets : {1U, 97U, 400U}) {
      Query query;
      query.group_by = group_by;
      query.limit = 12;
      SCOPED_TRACE("group_by " + std::to_string(static_cast<int>(group_by)) + ", " +
                   std::to_string(buckets) + " buckets");
      EXPECT_EQ(vessa_test::check_activity(report, query, buckets), "");
    }
  }
}

TEST(RealisticReports, CalibrationMatchesOracle) {
  const std::vector<vessa_package::ProfileReport> reports{small_realistic_report(1),
                                                          small_realistic_report(2)};
  EXPECT_EQ(vessa_test::check_calibration(reports, "target", "build"), "");
}

}  // namespace
