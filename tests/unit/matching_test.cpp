/*
 * Checks matches_query, which decides whether one sample on a given tile passes a query's filters.
 * Samples are built by hand, and the tile number, offset and duration go in as separate arguments,
 * so no whole report is needed. One table varies the filters on a fixed sample, another varies the
 * instant and the interval on a query that is otherwise default. Each row runs under its name as a
 * trace, so a failure points to its case.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vessa_profile/query.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileStepKind;
using vessa_profile::matches_query;
using vessa_profile::Query;

CycleSample compute_sample(std::string kernel, std::string operation, std::uint32_t phase,
                           std::vector<vessa_package::ProfileMetadata> metadata) {
  CycleSample sample;
  sample.step.kind = ProfileStepKind::Compute;
  sample.step.kernel = std::move(kernel);
  sample.step.operation = std::move(operation);
  sample.step.phase = phase;
  // Differs from the phase of 1 used in the filter table, and no phase list there holds 4, so a
  // matcher that compared epochs would fail the row listing phase 1.
  sample.step.epoch = 4;
  sample.step.metadata = std::move(metadata);
  return sample;
}

TEST(MatchesQuery, EachFilter) {
  const auto sample = compute_sample("add", "fused add relu", 1, {{"block", "1"}, {"tag", ""}});
  // Starts from a default query, so a row is decided only by the fields its lambda sets.
  const auto query_with = [](auto&& set) {
    Query query;
    set(query);
    return query;
  };
  const struct {
    const char* name;
    Query query;
    bool expected;
  } cases[] = {
      {"default query", Query{}, true},
      {"kind", query_with([](Query& q) { q.kind = vessa_profile::StepKind::Compute; }), true},
      {"other kind", query_with([](Query& q) { q.kind = vessa_profile::StepKind::Idle; }), false},
      {"kernel exact", query_with([](Query& q) { q.kernel = "add"; }), true},
      {"kernel is not a substring match", query_with([](Query& q) { q.kernel = "ad"; }), false},
      {"kernel is case-sensitive", query_with([](Query& q) { q.kernel = "Add"; }), false},
      {"empty kernel matches only empty kernels", query_with([](Query& q) { q.kernel = ""; }),
       false},
      {"operation inside", query_with([](Query& q) { q.operation_contains = "add"; }), true},
      {"operation at the end", query_with([](Query& q) { q.operation_contains = "relu"; }), true},
      {"operation in another case", query_with([](Query& q) { q.operation_contains = "ADD"; }),
       false},
      {"empty operation text", query_with([](Query& q) { q.operation_contains = ""; }), true},
      {"tile listed", query_with([](Query& q) {
         q.tiles = {3, 9};
       }),
       true},
      {"tile not listed", query_with([](Query& q) { q.tiles = {3}; }), false},
      {"phase listed, epoch ignored", query_with([](Query& q) { q.phases = {1}; }), true},
      {"phase not listed", query_with([](Query& q) {
         q.phases = {0, 2};
       }),
       false},
      {"metadata value", query_with([](Query& q) {
         q.metadata = {{"block", "1"}};
       }),
       true},
      {"metadata other value", query_with([](Query& q) {
         q.metadata = {{"block", "0"}};
       }),
       false},
      {"metadata any value", query_with([](Query& q) {
         // A filter without a value asks only that the name be present; the sample's "tag" is
         // there with an empty value.
         q.metadata = {{"tag", std::nullopt}};
       }),
       true},
      {"metadata empty value", query_with([](Query& q) {
         q.metadata = {{"tag", ""}};
       }),
       true},
      {"metadata absent name", query_with([](Query& q) {
         q.metadata = {{"Block", std::nullopt}};
       }),
       false},
      {"every filter must hold", query_with([](Query& q) {
         // The first filter holds, but "tag" is empty rather than "x", so one failure rejects the
         // sample.
         q.metadata = {{"block", "1"}, {"tag", "x"}};
       }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches_query(c.query, 9, sample, 100, 10), c.expected);
  }
}

TEST(MatchesQuery, AnyEntryOfARepeatedNameSatisfiesAFilter) {
  const auto sample = compute_sample("k", "op", 0, {{"block", "0"}, {"block", "1"}});
  Query query;
  // Each filter is met by a different entry, so a search that stopped at the first "block", whose
  // value is "0", would miss "1".
  query.metadata = {{"block", "1"}, {"block", "0"}};
  EXPECT_TRUE(matches_query(query, 0, sample, 0, 1));
}

TEST(MatchesQuery, InstantIsHalfOpen) {
  const auto sample = compute_sample("k", "op", 0, {});
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Offset 10 with duration 10 covers 10 to 19, so 20 is outside. In 64 bits, max - 5 plus 100
  // would wrap to 94 and lose max - 1, hence the end held at the top. 4294967290 plus 10 is
  // 4294967300, which 32 bits would wrap to 4.
  const struct {
    const char* name;
    std::uint64_t at, offset;
    std::uint32_t duration;
    bool expected;
  } cases[] = {
      {"at the start", 10, 10, 10, true},
      {"inside", 12, 10, 10, true},
      {"at the end", 20, 10, 10, false},
      {"before", 9, 10, 10, false},
      {"zero duration is never found", 10, 10, 0, false},
      {"end held at the top of the range", max - 1, max - 5, 100, true},
      {"end beyond 2^32", 4294967299U, 4294967290U, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query query;
    query.at_offset = c.at;
    EXPECT_EQ(matches_query(query, 0, sample, c.offset, c.duration), c.expected);
  }
  // Without an instant a zero-length sample matches like any other.
  EXPECT_TRUE(matches_query(Query{}, 0, sample, 10, 0));
}

}  // namespace
