// Round trips through the JSON form of reports: writing and reading give back the very report,
// and the tool's generate, query and calibrate commands agree with the library called directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "generator.hpp"
#include "group_order.hpp"
#include "realistic.hpp"
#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_io/text.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace vessa_cli_test {
namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileExchangeActivityKind;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::GroupBy;
using vessa_profile::Query;
using vessa_profile::SortBy;
using vessa_profile::StepKind;

// What `query --format json` prints for `query`: the library's groups before the limit, in the
// tool's order (names in natural order), then cut.
std::string tool_json(const ProfileReport& report, Query query) {
  // Kept aside and cleared so that the library returns every group: the printed group count must
  // be the number before the cut. A query with limit 3 that matches 10 groups gives a group_count
  // of 10 and three groups.
  const std::optional<std::uint64_t> limit = query.limit;
  query.limit.reset();
  vessa_profile::QueryReport answer = vessa_profile::query(report, query);
  const std::uint64_t group_count = answer.groups.size();
  // Only the name order is redone here; for the other orders the library's own order stands. This
  // has to come before the cut, since a limit of 3 must keep the first three names in natural
  // order, not three picked by the library's order.
  if (query.sort_by == SortBy::Name) {
    vessa_cli::arrange_groups(answer.groups, vessa_cli::GroupOrder::Name, false);
  }
  // The size test matters: resize with a limit above the number of groups would append empty ones.
  // A limit of 0 is a real limit and leaves no groups, while group_count keeps the full number.
  if (limit && *limit < answer.groups.size()) answer.groups.resize(*limit);
  return vessa_io::query_json(answer, group_count);
}

constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// The largest numbers, every kind, texts that need escaping or are not ASCII, empty texts and
// lists, repeated metadata names, and a tile without samples.
ProfileReport corner_report() {
  ProfileReport report;
  report.clock_hz = std::numeric_limits<std::uint64_t>::max();
  TileProfile tile;
  tile.physical_tile = max_u32;
  for (const auto kind : {ProfileStepKind::Exchange, ProfileStepKind::Compute,
                          ProfileStepKind::Synchronization, ProfileStepKind::Idle}) {
    CycleSample sample;
    // An end below its start has to come back as it is. Read modulo 2^32, this end lies one cycle
    // after the start: 0 - (2^32 - 1) = 1.
    sample.start_cycle = max_u32;
    sample.end_cycle = 0;
    sample.step.local_index = max_u32;
    sample.step.phase = static_cast<std::uint32_t>(kind);
    sample.step.epoch = max_u32;
    // The space after \x7f is needed: a hex escape takes every hex digit that follows, and c, a
    // and f are hex digits, so without it the compiler would see the single escape \x7fcaf.
    sample.step.operation = "say \"hi\" \\ /\n\t\x01\x1f\x7f caf\u00e9 \u2028 \U0001F600";
    sample.step.kind = kind;
    sample.step.kernel = kind == ProfileStepKind::Compute ? "gemm-f16" : "";
    sample.step.metadata = {{"", ""}, {"block", "a,b"}, {"block", "=\"x\""}};
    // Zero and the largest number stand in opposite places in the two entries, so exchanging the
    // two fields on the way out or in makes the reports unequal.
    sample.step.exchange_activities = {{ProfileExchangeActivityKind::Send, 0, max_u32},
                                       {ProfileExchangeActivityKind::Receive, max_u32, 0}};
    sample.step.exchange_event_cycles = max_u32;
    tile.samples.push_back(sample);
  }
  report.tiles.push_back(tile);
  report.tiles.push_back(TileProfile{0, {}});
  return report;
}

TEST(RoundTrip, WritingThenReadingGivesTheSameReport) {
  vessa_generator::RealisticShape shape;
  shape.tiles = 5;
  shape.samples_per_tile = 60;
  struct Case {
    const char* name;
    ProfileReport report;
  };
  const Case cases[] = {
      {"no tiles", ProfileReport{}},
      {"corner values", corner_report()},
      {"realistic", vessa_generator::realistic_report(shape)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto read = vessa_io::parse_report("written", vessa_io::report_json(test.report));
    const auto* read_back = std::get_if<vessa_io::ReadReport>(&read);
    // The streamed message is evaluated only when the assertion fails, which is when the variant
    // holds the error; after a successful read std::get<ReadError> would throw.
    ASSERT_NE(read_back, nullptr) << vessa_io::describe(std::get<vessa_io::ReadError>(read));
    EXPECT_EQ(read_back->report, test.report);
    EXPECT_EQ(read_back->unknown_members, std::vector<vessa_io::UnknownMember>{});
  }
}

// Whether every text of the report is UTF-8, which JSON can carry unchanged.
bool all_texts_utf8(const ProfileReport& report) {
  // A length of 0 means that no valid sequence starts at this byte; returning at once also keeps
  // the loop from standing still. For "é", two bytes long, the position goes from 0 to 2 and the
  // loop ends. An empty text passes.
  const auto utf8 = [](std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
      const std::size_t length = vessa_io::utf8_sequence_length(text, position);
      if (length == 0) return false;
      position += length;
    }
    return true;
  };
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      // A text field added to the step has to be tested here too, or a report with stray bytes in
      // that field would be held to exact equality, which it cannot meet.
      if (!utf8(sample.step.operation) || !utf8(sample.step.kernel)) return false;
      for (const auto& entry : sample.step.metadata) {
        if (!utf8(entry.name) || !utf8(entry.value)) return false;
      }
    }
  }
  return true;
}

TEST(RoundTrip, CornerHeavyRandomReportsSurviveWritingAndReading) {
  // Texts that are not UTF-8 come back with U+FFFD in place of the stray bytes; after that one
  // change, a second round trip changes nothing.
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    const ProfileReport report = vessa_test::random_report(seed);
    const std::string json = vessa_io::report_json(report);
    const auto read = vessa_io::parse_report("written", json);
    const auto* read_back = std::get_if<vessa_io::ReadReport>(&read);
    ASSERT_NE(read_back, nullptr) << vessa_io::describe(std::get<vessa_io::ReadError>(read));
    const ProfileReport* back = &read_back->report;
    if (all_texts_utf8(report)) {
      EXPECT_EQ(*back, report);
    } else {
      // The reports themselves differ here, so their texts are compared. That works only if the
      // replacement happens in writing: json then already holds U+FFFD, which reads and writes
      // back as itself. Were it done in reading, json would still hold the stray bytes.
      EXPECT_EQ(vessa_io::report_json(*back), json);
    }
  }
}

// The first compute kernel of the report, so the kernel filter has something to find.
std::string some_kernel(const ProfileReport& report) {
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      if (!sample.step.kernel.empty()) return sample.step.kernel;
    }
  }
  // An empty result would turn the kernel case below into a second filter for steps without a
  // kernel, so the generated report needs at least one named kernel.
  return {};
}

TEST(RoundTrip, GeneratedReportAnswersAsTheLibraryDoes) {
  // Each value set here is repeated as an option of the generate command below; the two have to
  // change together.
  vessa_generator::RealisticShape shape;
  shape.tiles = 6;
  shape.samples_per_tile = 40;
  shape.kernels = 5;
  shape.phases = 4;
  shape.epochs = 2;
  shape.clock_hz = 1'500'000'000;
  shape.seed = 11;
  const ProfileReport expected = vessa_generator::realistic_report(shape);
  const std::string path = scratch_directory() + "/generated.json";
  const ToolRun generated =
      run_tool({"generate", "--tiles", "6", "--samples", "40", "--kernels", "5", "--phases", "4",
                "--epochs", "2", "--clock-hz", "1500000000", "--seed", "11", "-o", path});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const auto read = vessa_io::read_report_file(path);
  const auto* read_back = std::get_if<vessa_io::ReadReport>(&read);
  ASSERT_NE(read_back, nullptr) << vessa_io::describe(std::get<vessa_io::ReadError>(read));
  const ProfileReport* report = &read_back->report;
  // Ends the test if the file differs: the queries below run on the file, but their expected
  // answers are computed from `expected`.
  ASSERT_EQ(*report, expected);

  const std::string kernel = some_kernel(expected);
  // Every option once, against the Query it stands for.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Query query;
  };
  // The tool orders groups by work cycles unless told otherwise; the library by phase cycles.
  Query tool_default;
  tool_default.sort_by = SortBy::WorkCycles;
  // Cases without --sort-by start from tool_default; cases that pass it start from a plain Query
  // and set the order themselves. Each lambda is called on the spot, so the array holds finished
  // queries.
  const Case cases[] = {
      {"default", {}, tool_default},
      {"compute by tile, listed",
       {"--kind", "compute", "--group-by", "tile", "--samples", "5"},
       [&] {
         Query query = tool_default;
         query.group_by = GroupBy::Tile;
         query.kind = StepKind::Compute;
         query.sample_limit = 5;
         return query;
       }()},
      {"one kernel by phase",
       {"--kernel", kernel, "--group-by", "phase", "--sort-by", "samples"},
       [&] {
         Query query;
         query.group_by = GroupBy::Phase;
         query.sort_by = SortBy::Samples;
         query.kernel = kernel;
         return query;
       }()},
      {"steps without a kernel by kind",
       {"--kernel", "", "--group-by", "kind"},
       [&] {
         Query query = tool_default;
         query.group_by = GroupBy::Kind;
         query.kernel = "";
         return query;
       }()},
      {"operation text, tiles and phases",
       {"--operation", "/", "--tile", "1-2,4", "--tile", "9", "--phase", "0-1", "--group-by",
        "operation", "--sort-by", "work-cycles"},
       [] {
         Query query;
         query.group_by = GroupBy::Operation;
         query.sort_by = SortBy::WorkCycles;
         query.operation_contains = "/";
         // "1-2,4" gives 1, 2 and 4, and the second --tile adds 9 rather than replacing the first
         // list.
         query.tiles = {1, 2, 4, 9};
         query.phases = {0, 1};
         return query;
       }()},
      {"metadata filters and grouping",
       {"--metadata", "block", "--metadata", "kernelSpec=f16x128", "--group-by", "metadata",
        "--metadata-key", "block", "--sort-by", "name", "--limit", "3"},
       [] {
         Query query;
         query.group_by = GroupBy::Metadata;
         query.sort_by = SortBy::Name;
         // A bare name carries no value to match, hence nullopt; "kernelSpec=f16x128" splits at
         // the equals sign.
         query.metadata = {{"block", std::nullopt}, {"kernelSpec", "f16x128"}};
         query.metadata_key = "block";
         query.limit = 3;
         return query;
       }()},
      {"an instant",
       {"--at", "20000", "--sort-by", "maximum-cycles", "--samples", "3", "--limit", "0"},
       [] {
         Query query;
         query.sort_by = SortBy::MaximumCycles;
         query.at_offset = 20000;
         query.limit = 0;
         query.sample_limit = 3;
         return query;
       }()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> arguments{"query", "--format", "json"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    arguments.push_back(path);
    const ToolRun run = run_tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, tool_json(expected, test.query));
  }

  const ToolRun calibrated = run_tool({"calibrate", "--target", "t", "--build-id", "b", path});
  EXPECT_EQ(calibrated.status, 0) << calibrated.err;
  const auto database = vessa_profile::calibrate_profiles(std::span(&expected, 1), "t", "b");
  ASSERT_TRUE(std::holds_alternative<vessa_profile::CalibrationDatabase>(database));
  EXPECT_EQ(calibrated.out,
            vessa_io::calibration_json(std::get<vessa_profile::CalibrationDatabase>(database)));
}

}  // namespace
}  // namespace vessa_cli_test
