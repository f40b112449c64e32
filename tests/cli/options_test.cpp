// The command line's texts turned into query parameters.
#include "options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vessa_cli {
namespace {

TEST(ParseRanges, AcceptsNumbersRangesAndLists) {
  struct Case {
    const char* text;
    std::optional<std::vector<ValueRange>> expected;
  };
  const Case cases[] = {
      {"4", std::vector<ValueRange>{{4, 4}}},
      {"4-7", std::vector<ValueRange>{{4, 7}}},
      {"1,3,8-9", std::vector<ValueRange>{{1, 1}, {3, 3}, {8, 9}}},
      {"007", std::vector<ValueRange>{{7, 7}}},
      {"0-4294967295", std::vector<ValueRange>{{0, 4294967295u}}},
      {"", std::nullopt},
      {"7-4", std::nullopt},
      {"4-", std::nullopt},
      {"-4", std::nullopt},
      {"1,,2", std::nullopt},
      {"1-2-3", std::nullopt},
      {"+4", std::nullopt},
      {" 4", std::nullopt},
      {"0x4", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(parse_ranges(test.text), test.expected);
  }
}

TEST(PlanQuery, MetadataArgumentsSplitAtTheFirstEquals) {
  QueryArguments arguments;
  arguments.metadata = {"block", "block=", "a=b=c", "=x"};
  const auto plan = plan_query(arguments);
  ASSERT_TRUE(std::holds_alternative<QueryPlan>(plan));
  const std::vector<vessa_profile::MetadataFilter> expected{
      {"block", std::nullopt}, {"block", ""}, {"a", "b=c"}, {"", "x"}};
  EXPECT_EQ(std::get<QueryPlan>(plan).query.metadata, expected);
}

TEST(Resolve, RangesSelectTheReportsValuesInThem) {
  // Tiles 2 and 9 exist, with samples in phases 0 and 5.
  vessa_package::ProfileReport report;
  for (const std::uint32_t tile : {2u, 9u}) {
    vessa_package::TileProfile profile{tile, {}};
    for (const std::uint32_t phase : {0u, 5u}) {
      vessa_package::CycleSample sample;
      sample.step.phase = phase;
      profile.samples.push_back(sample);
    }
    report.tiles.push_back(profile);
  }
  struct Case {
    const char* name;
    std::vector<ValueRange> ranges;
    std::set<std::uint32_t> tiles;
    std::set<std::uint32_t> phases;
  };
  const Case cases[] = {
      {"no range selects everything", {}, {}, {}},
      // Not 2^32 entries: only the values the report has.
      {"the widest range", {{0, 4294967295u}}, {2, 9}, {0, 5}},
      {"one value present", {{5, 9}}, {9}, {5}},
      // A value outside the report stands in, so the set still selects nothing.
      {"no value present", {{3, 4}}, {3}, {3}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    QueryPlan plan;
    plan.tiles = test.ranges;
    plan.phases = test.ranges;
    const vessa_profile::Query query = resolve(plan, report);
    EXPECT_EQ(query.tiles, test.tiles);
    EXPECT_EQ(query.phases, test.phases);
  }
}

}  // namespace
}  // namespace vessa_cli
