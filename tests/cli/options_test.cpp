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

// The whole variant is compared, so a case fails both when the ranges differ and when a message
// comes back in place of ranges, or the reverse.
TEST(ParseRanges, AcceptsNumbersRangesAndLists) {
  using Ranges = std::vector<ValueRange>;
  struct Case {
    const char* text;
    // The ranges, or the message.
    std::variant<Ranges, std::string> expected;
  };
  // A full message is an opening quote, the refused item and this tail, which begins with the
  // closing quote. In "1,,2" the refused item is the empty one between the commas, so nothing
  // stands between the quotes.
  const std::string not_a_number =
      "\" is not a number of at most 4294967295 or a range N-M of them";
  // Both ends of a range are included, and a single number N becomes {N, N}. Only the item at
  // fault is named: "1,9-8" complains of 9-8 and not of the 1. 4294967295 is 2^32 - 1, and one
  // more is refused instead of wrapping to 0.
  const Case cases[] = {
      {"4", Ranges{{4, 4}}},
      {"4-7", Ranges{{4, 7}}},
      {"1,3,8-9", Ranges{{1, 1}, {3, 3}, {8, 9}}},
      {"007", Ranges{{7, 7}}},
      {"0-4294967295", Ranges{{0, 4294967295u}}},
      {"7-4", "the range 7-4 is reversed; write 4-7"},
      {"1,9-8", "the range 9-8 is reversed; write 8-9"},
      {"", "\"" + not_a_number},
      {"4-", "\"4-" + not_a_number},
      {"-4", "\"-4" + not_a_number},
      {"1,,2", "\"" + not_a_number},
      {"1-2-3", "\"1-2-3" + not_a_number},
      {"+4", "\"+4" + not_a_number},
      {" 4", "\" 4" + not_a_number},
      {"0x4", "\"0x4" + not_a_number},
      {"4294967296", "\"4294967296" + not_a_number},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(parse_ranges(test.text), test.expected);
  }
}

// Numbers are read as plain decimals whatever CLI11 would make of them: no base prefixes, no
// octal for leading zeros, no sign, no wrap-around.
TEST(UnsignedDecimal, ReadsPlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"010", 10},
      {"18446744073709551615", 18446744073709551615u},
      {"-1", {}},
      {"+4", {}},
      {"0x10", {}},
      {"0b11", {}},
      {"1e3", {}},
      {" 4", {}},
      {"", {}},
      {"18446744073709551616", {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    // A new app and a new value for each case, so that nothing parsed earlier can pass for this
    // case's result.
    CLI::App app;
    std::optional<std::uint64_t> value;
    app.add_option("--n", value)->transform(unsigned_decimal(18446744073709551615u));
    // CLI11 takes a vector of arguments from its back, so the value stands before the option's
    // name.
    std::vector<std::string> arguments{test.text, "--n"};
    if (test.expected) {
      app.parse(arguments);
      EXPECT_EQ(value, test.expected);
    } else {
      // The type matters: a ValidationError comes from the check on the text, before CLI11
      // converts it to a number.
      EXPECT_THROW(app.parse(arguments), CLI::ValidationError);
    }
  }
}

TEST(PlanFilters, MetadataArgumentsSplitAtTheFirstEquals) {
  FilterOptions filters;
  // Without an equals sign there is no value at all, which is kept apart from the empty value of
  // "block=". Later equals signs belong to the value, and the key may be empty.
  filters.metadata = {"block", "block=", "a=b=c", "=x"};
  const std::vector<vessa_profile::MetadataFilter> expected{
      {"block", std::nullopt}, {"block", ""}, {"a", "b=c"}, {"", "x"}};
  EXPECT_EQ(plan_filters(filters).query.metadata, expected);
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
  // The ranges apply to tiles and phases alike: {5, 9} keeps tile 9 but not 2, and phase 5 but not
  // 0. An empty set would mean everything, as in the first case, so a range that matches nothing
  // must still leave a value: here 3, the start of {3, 4}.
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
