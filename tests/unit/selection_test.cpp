#include "vessa_profile/selection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::MatchedSample;
using vessa_profile::Query;
using vessa_profile::SampleOrder;

CycleSample timed(ProfileStepKind kind, std::string kernel, std::uint32_t block,
                  std::uint32_t start, std::uint32_t end) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.kernel = std::move(kernel);
  sample.step.metadata = {{"block", std::to_string(block)}};
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

// The origin is tile 7's first reading, 6 cycles before the counter wraps: its first sample
// starts at the largest raw reading of the report yet first on the timeline. Tile 3 appears in
// two entries, with an empty entry before them; the second entry's sample ties with one of the
// first entry's on every key but report order.
ProfileReport fixture() {
  constexpr std::uint32_t origin = 4294967290U;
  return {1000000000,
          {{7,
            {timed(ProfileStepKind::Exchange, "", 0, origin, 4),
             timed(ProfileStepKind::Compute, "gemm", 1, 4, 24)}},
           {5, {}},
           {3,
            {timed(ProfileStepKind::Exchange, "", 0, 4, 14),
             timed(ProfileStepKind::Compute, "gemm", 1, 14, 34),
             timed(ProfileStepKind::Compute, "add", 2, 34, 54)}},
           {3, {timed(ProfileStepKind::Compute, "gemm", 0, 14, 34)}}}};
}

// {tile_index, sample_index, physical_tile, duration, offset, end_offset}
constexpr MatchedSample t0s0{0, 0, 7, 10, 0, 10};
constexpr MatchedSample t0s1{0, 1, 7, 20, 10, 30};
constexpr MatchedSample t2s0{2, 0, 3, 10, 10, 20};
constexpr MatchedSample t2s1{2, 1, 3, 20, 20, 40};
constexpr MatchedSample t2s2{2, 2, 3, 20, 40, 60};
constexpr MatchedSample t3s0{3, 0, 3, 20, 20, 40};

TEST(MatchedSamples, OrdersAndTieBreaks) {
  const ProfileReport report = fixture();
  const struct {
    const char* name;
    SampleOrder order;
    std::vector<MatchedSample> expected;
  } cases[] = {
      {"report: tile entries in order, the empty one skipped",
       SampleOrder::Report,
       {t0s0, t0s1, t2s0, t2s1, t2s2, t3s0}},
      // Offset 10 on tiles 7 and 3: the lower tile first. Offset 20 twice on tile 3: report order.
      {"time: offset, then physical tile, then report order",
       SampleOrder::Time,
       {t0s0, t2s0, t0s1, t2s1, t3s0, t2s2}},
      // Among the 20-cycle samples tile 3 comes before tile 7 whatever the offsets; on tile 3 the
      // second entry's sample at offset 20 comes before the first entry's at offset 40.
      {"length: duration, then physical tile, then offset, then report order",
       SampleOrder::Length,
       {t2s1, t3s0, t2s2, t0s1, t2s0, t0s0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vessa_profile::matched_samples(report, Query{}, c.order), c.expected);
  }
}

TEST(MatchedSamples, AppliesTheQueryFilters) {
  const ProfileReport report = fixture();
  const auto query_with = [](auto&& set) {
    Query query;
    set(query);
    return query;
  };
  const struct {
    const char* name;
    Query query;
    std::vector<MatchedSample> expected;
  } cases[] = {
      {"grouping, sorting and both limits are not read",
       query_with([](Query& q) {
         q.group_by = vessa_profile::GroupBy::Tile;
         q.sort_by = vessa_profile::SortBy::Name;
         q.limit = 0;
         q.sample_limit = 1;
       }),
       {t0s0, t0s1, t2s0, t2s1, t2s2, t3s0}},
      {"kind",
       query_with([](Query& q) { q.kind = vessa_profile::StepKind::Compute; }),
       {t0s1, t2s1, t2s2, t3s0}},
      // The sample across the wrap occupies [0, 10): it ends where the instant is.
      {"instant on the timeline", query_with([](Query& q) { q.at_offset = 10; }), {t0s1, t2s0}},
      {"physical tile of two entries",
       query_with([](Query& q) { q.tiles = {3}; }),
       {t2s0, t2s1, t2s2, t3s0}},
      {"kernel and metadata",
       query_with([](Query& q) {
         q.kernel = "gemm";
         q.metadata = {{"block", "1"}};
       }),
       {t0s1, t2s1}},
      {"nothing matches", query_with([](Query& q) { q.tiles = {5}; }), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto matched = vessa_profile::matched_samples(report, c.query, SampleOrder::Report);
    EXPECT_EQ(matched, c.expected);
    EXPECT_EQ(matched.size(), vessa_profile::query(report, c.query).matched_sample_count);
  }
}

TEST(MatchedSamples, EmptyReports) {
  const ProfileReport empty_tiles{1000, {{1, {}}, {2, {}}}};
  for (const auto order : {SampleOrder::Report, SampleOrder::Time, SampleOrder::Length}) {
    SCOPED_TRACE(static_cast<int>(order));
    EXPECT_TRUE(vessa_profile::matched_samples(ProfileReport{}, Query{}, order).empty());
    EXPECT_TRUE(vessa_profile::matched_samples(empty_tiles, Query{}, order).empty());
  }
}

}  // namespace
