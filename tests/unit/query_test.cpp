/*
 * Checks the figures and the sample listing that a query returns for hand-built reports, and the
 * bounded selection behind such a listing. The query tests separate what the filters touch, which
 * is the matched count, groups and listed samples, from what describes the whole report, such as
 * its tile count and span. The listing test feeds candidates one by one to a Listing through
 * offer, then takes the kept ones out with listed_candidates and compares them with a full sort.
 */
#include "vessa_profile/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "listing.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::Query;

CycleSample timed(ProfileStepKind kind, std::string kernel, std::uint32_t phase,
                  std::uint32_t start, std::uint32_t end) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.step.phase = phase;
  // Operation and block both follow from the phase, so samples given different phases can be told
  // apart by either.
  sample.step.operation = "operation " + std::to_string(phase);
  sample.step.metadata = {{"block", std::to_string(phase)}, {"note", "x"}};
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

TEST(Query, ReportAcrossCounterWrap) {
  // The first sample lasts 5 + 2^32 - 4294967291 = 10 cycles and occupies offsets 0 to 10; the
  // second occupies 10 to 20, so instant 12 falls in the second.
  const ProfileReport report{1500000000,
                             {{9,
                               {timed(ProfileStepKind::Exchange, "", 0, 4294967291U, 5),
                                timed(ProfileStepKind::Compute, "add", 1, 5, 15)}}}};
  Query query;
  query.at_offset = 12;
  query.metadata = {{"block", "1"}};
  query.sample_limit = 1;

  const auto result = vessa_profile::query(report, query);

  EXPECT_EQ(result.clock_hz, 1500000000U);
  EXPECT_EQ(result.tile_count, 1U);
  EXPECT_EQ(result.sample_count, 2U);
  EXPECT_EQ(result.matched_sample_count, 1U);
  EXPECT_EQ(result.profile_span_cycles, 20U);
  // 20 cycles at 1.5 * 10^9 Hz are 1.33 * 10^-8 s, which is 1.33 * 10^-5 ms.
  EXPECT_EQ(result.profile_span_ms, 1.3333333333333333e-05);
  EXPECT_EQ(result.at_offset, 12U);
  ASSERT_EQ(result.samples.size(), 1U);
  const vessa_profile::SampleRecord expected{
      9, 10, 10, 1, 0, "compute", "operation 1", "add", {{"block", "1"}, {"note", "x"}}};
  EXPECT_EQ(result.samples[0], expected);
}

TEST(Query, EmptyAndUnmatchedReports) {
  const auto empty = vessa_profile::query(ProfileReport{}, Query{});
  EXPECT_EQ(empty, vessa_profile::QueryReport{});

  // A tile without samples counts only as a tile; the span ignores the filters.
  const ProfileReport report{0,
                             {{1, {}},
                              {2,
                               {timed(ProfileStepKind::Compute, "a", 0, 100, 110),
                                timed(ProfileStepKind::Idle, "", 0, 110, 200)}}}};
  Query query;
  query.kind = vessa_profile::StepKind::Exchange;
  query.sample_limit = 5;
  const auto none = vessa_profile::query(report, query);
  EXPECT_EQ(none.tile_count, 2U);
  EXPECT_EQ(none.sample_count, 2U);
  EXPECT_EQ(none.matched_sample_count, 0U);
  // The span runs from reading 100 to reading 200, so the empty tile does not pull its start to 0.
  EXPECT_EQ(none.profile_span_cycles, 100U);
  // With a clock rate of 0 the cycles have no length in time; the result is 0.0, not an infinity.
  EXPECT_EQ(none.profile_span_ms, 0.0);
  EXPECT_TRUE(none.groups.empty());
  EXPECT_TRUE(none.samples.empty());

  query.kind = vessa_profile::StepKind::Compute;
  const auto early = vessa_profile::query(report, query);
  EXPECT_EQ(early.matched_sample_count, 1U);
  EXPECT_EQ(early.profile_span_cycles, 100U);
}

TEST(Query, ListingOrderAndLimits) {
  // Durations 10 (tile 3, offset 5), 30 (tile 7, offset 0), 10 (tile 2, offset 40), and two
  // equal samples on tile 2 at offset 40 whose report order must decide.
  const ProfileReport report{1000000000,
                             {{3, {timed(ProfileStepKind::Compute, "a", 0, 5, 15)}},
                              {7, {timed(ProfileStepKind::Compute, "b", 1, 0, 30)}},
                              {2,
                               {timed(ProfileStepKind::Compute, "c", 2, 40, 50),
                                timed(ProfileStepKind::Compute, "d", 3, 40, 50)}},
                              {2, {timed(ProfileStepKind::Compute, "e", 4, 40, 50)}}}};
  // Joins the listed kernels into one string, so that a single comparison checks both order and
  // count. The limit must not affect the matched count or the groups.
  const auto listed = [&](std::uint64_t sample_limit) {
    Query query;
    query.sample_limit = sample_limit;
    const auto result = vessa_profile::query(report, query);
    EXPECT_EQ(result.matched_sample_count, 5U);
    EXPECT_EQ(result.groups.size(), 5U);
    std::string kernels;
    for (const auto& record : result.samples) kernels += record.kernel;
    return kernels;
  };
  EXPECT_EQ(listed(0), "");
  EXPECT_EQ(listed(1), "b");
  // The limit cuts through the tie of c, d and e, and the earlier arrivals stay. Kernel a is as
  // long and starts sooner, but tile 2 comes before tile 3.
  EXPECT_EQ(listed(3), "bcd");
  EXPECT_EQ(listed(5), "bcdea");
  EXPECT_EQ(listed(1000), "bcdea");
}

TEST(Listing, SelectionAgreesWithAStableSortOfAllCandidates) {
  // Few distinct keys, so many candidates tie on everything but arrival.
  std::vector<CycleSample> samples(200);
  std::vector<vessa_profile::Candidate> all;
  // The three sort keys repeat every 12 values of i, so the 200 candidates share 12 key
  // combinations, 16 or 17 candidates to each.
  for (std::uint32_t i = 0; i < samples.size(); ++i) {
    all.push_back({i % 3, (i * 7U) % 4, (i * 5U) % 3, &samples[i], i});
  }
  auto sorted = all;
  std::ranges::stable_sort(sorted, [](const auto& l, const auto& r) {
    if (l.duration != r.duration) return l.duration > r.duration;
    if (l.tile != r.tile) return l.tile < r.tile;
    return l.offset < r.offset;
  });
  for (const std::uint64_t limit : {1U, 2U, 17U, 199U, 200U, 500U}) {
    SCOPED_TRACE(limit);
    vessa_profile::Listing listing{limit, {}, 0};
    for (const auto& c : all) offer(listing, c.tile, c.offset, c.duration, *c.sample);
    const auto kept = vessa_profile::listed_candidates(std::move(listing));
    ASSERT_EQ(kept.size(), std::min<std::uint64_t>(limit, all.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Comparing addresses identifies the candidate itself; comparing keys would miss a swap
      // between tied ones.
      EXPECT_EQ(kept[i].sample, sorted[i].sample) << "at " << i;
    }
  }
}

}  // namespace
