// Reports that break what the timeline assumes: the warnings of the commands that place samples,
// --long-run, --strict, and the findings and exit status of `check`.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

// One sample of a report text: readings, kind, kernel and an optional invocation count.
struct Sample {
  // Readings are 64 bits wide so that a case can state true cycles past 2^32, which report_text
  // then folds. With the defaults, {10, 20} alone is a compute sample with a kernel and no
  // metadata.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view kind = "compute";
  std::string_view kernel = "k";
  // Goes between the quotes of a JSON string without escaping, so it must already be valid there.
  // Empty leaves the metadata out altogether. The view does not own its text; the cases pass
  // string literals.
  std::string_view invocations = {};
};

struct Tile {
  std::uint32_t physical = 0;
  std::vector<Sample> samples;
};

// The report's JSON text at 1.85 GHz; readings are taken modulo 2^32, as the counter wraps.
[[nodiscard]] std::string report_text(const std::vector<Tile>& tiles) {
  std::string text = "{\"clock_hz\": 1850000000, \"tiles\": [";
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    text += t == 0 ? "\n" : ",\n";
    text += "{\"physical_tile\": " + std::to_string(tiles[t].physical) + ", \"samples\": [";
    for (std::size_t s = 0; s < tiles[t].samples.size(); ++s) {
      const Sample& sample = tiles[t].samples[s];
      text += s == 0 ? "" : ", ";
      // A start of 5,000,000,000 is written as 5,000,000,000 - 4,294,967,296 = 705,032,704. The 1
      // has to be 64 bits wide, since shifting a 32-bit value by 32 is undefined.
      text += "{\"start_cycle\": " + std::to_string(sample.start % (std::uint64_t{1} << 32U)) +
              ", \"end_cycle\": " + std::to_string(sample.end % (std::uint64_t{1} << 32U)) +
              ", \"step\": {\"kind\": \"" + std::string(sample.kind) + "\", \"kernel\": \"" +
              std::string(sample.kernel) + "\", \"operation\": \"op\"";
      if (!sample.invocations.empty()) {
        text += ", \"metadata\": [{\"name\": \"invocations\", \"value\": \"" +
                std::string(sample.invocations) + "\"}]";
      }
      text += "}}";
    }
    text += "]}";
  }
  return text + "\n]}\n";
}

// Six back-to-back samples of 10^9 cycles on one tile: 6 * 10^9 cycles, 3.2 s at 1.85 GHz.
[[nodiscard]] std::vector<Tile> long_run() {
  Tile tile{0, {}};
  for (std::uint64_t i = 0; i < 6; ++i) {
    // Each end equals the next start, so nothing overlaps and no gap opens. Sample 5 starts at 5 *
    // 10^9, past the counter's 2^32, so there the written start drops from sample 4's
    // 4,000,000,000 to 705,032,704.
    tile.samples.push_back({i * 1'000'000'000, (i + 1) * 1'000'000'000});
  }
  return {tile};
}

[[nodiscard]] std::string written(const std::string& text, const std::string& name) {
  // Every call gets a new directory, so tests and loop cases may reuse a file name without
  // touching each other's reports. Callers keep the path because the tool's messages name it.
  const std::string path = scratch_directory() + "/" + name;
  write_file(path, text);
  return path;
}

// The warning lines of standard error.
[[nodiscard]] std::vector<std::string> warnings_of(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    const std::string line = err.substr(start, end - start);
    if (line.starts_with("vessa-profile: warning: ")) lines.push_back(line);
    // On a last line without a newline, end is npos. substr has already clamped the length, but
    // end + 1 would wrap to 0 and the loop would start over without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// One finding of `check --format json`: its kind, severity, count and first place's path.
struct Found {
  std::string kind;
  std::string severity;
  std::uint64_t count = 0;
  std::string first_path;

  // Lets EXPECT_EQ compare whole vectors, so the order of the findings counts as well as their
  // content.
  friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.kind << " " << found.severity << " x" << found.count << " at "
             << found.first_path;
}

[[nodiscard]] std::vector<Found> findings_of(const std::string& json) {
  std::vector<Found> found;
  simdjson::dom::parser parser;
  // The accesses below throw on a missing member, a wrong type or an empty places list. The
  // failure is then recorded against the running test and the findings gathered so far are
  // returned, so the caller's comparison still runs.
  try {
    const simdjson::dom::element document = parser.parse(json);
    for (const auto report : document["reports"].get_array()) {
      for (const auto finding : report["findings"].get_array()) {
        // Copied into std::string because the views point into memory of the parser, which ends
        // with this function.
        found.push_back({std::string(finding["kind"].get_string().value()),
                         std::string(finding["severity"].get_string().value()),
                         finding["count"].get_uint64().value(),
                         std::string(finding["places"].at(0)["path"].get_string().value())});
      }
    }
  } catch (const simdjson::simdjson_error& error) {
    ADD_FAILURE() << "not check's JSON: " << error.what() << "\n" << json;
  }
  return found;
}

TEST(Timeline, BadReportsWarnAndCheckFindsWhy) {
  // Half the counter's period. Readings 2^31 + 5 cycles apart one way round are 2^31 - 5 apart the
  // other way, so in both directions they exceed the 2^30 that the distant_starts case is about.
  constexpr std::uint64_t half = std::uint64_t{1} << 31U;
  struct Case {
    const char* name;
    std::vector<Tile> tiles;
    // Texts that the query's warnings hold, one per warning, in order.
    std::vector<std::string> warnings;
    std::vector<Found> findings;
    int check_status;
  };
  // In the first case an end of 199 after a start of 200 reads as a length of 2^32 - 1 cycles. In
  // the overlap case 50 lies before 100 and 100 before 150, hence a count of 2. Of the invocation
  // counts only "3" is readable; the one before it exceeds 2^64 - 1. A case with a fault expects
  // status 3 from `check`, one with notes only expects 0.
  const Case cases[] = {
      {"a synchronization sample whose end is one below its start",
       {{1, {{100, 200}, {200, 199, "synchronization", ""}, {300, 400}}}},
       {"samples of 2^31 cycles or more, or longer than all the others together: 1, the first "
        "tile 1's sample 1 (tiles[0].samples[1].end_cycle)",
        // Its end lies past every later start on the tile.
        "samples that start before the sample before them on their tile ends: 1, the first tile "
        "1's sample 2 (tiles[0].samples[2].start_cycle)"},
       {{"long_sample", "fault", 1, "tiles[0].samples[1].end_cycle"},
        {"overlap", "fault", 1, "tiles[0].samples[2].start_cycle"}},
       3},
      {"a second sample that starts before the first",
       {{0, {{5000, 6000}, {1000, 2000}}}},
       {"samples that start before the sample before them on their tile: 1, the first tile 0's "
        "sample 1 (tiles[0].samples[1].start_cycle): the sample is placed almost 2^32 cycles "
        "after its true start"},
       {{"out_of_order", "fault", 1, "tiles[0].samples[1].start_cycle"}},
       3},
      {"overlapping samples on one tile",
       {{0, {{0, 100}, {50, 150}, {100, 200}}}},
       {"samples that start before the sample before them on their tile ends: 2, the first tile "
        "0's sample 1 (tiles[0].samples[1].start_cycle)"},
       {{"overlap", "fault", 2, "tiles[0].samples[1].start_cycle"}},
       3},
      {"first readings 2^31 + 5 cycles apart",
       {{0, {{10, 20}}}, {1, {{10 + half + 5, 20 + half + 5}}}},
       {"tiles whose first readings lie 2^30 cycles or more apart: tile 1's sample 0 "
        "(tiles[1].samples[0].start_cycle) and tile 0's sample 0"},
       {{"distant_starts", "fault", 1, "tiles[1].samples[0].start_cycle"}},
       3},
      {"two tile entries with one physical number",
       {{4, {{0, 10}}}, {4, {{0, 10}}}},
       {"tile entries whose physical tile number an earlier entry has: 1, the first tile 4 "
        "(tiles[1].physical_tile)"},
       {{"duplicate_tile", "fault", 1, "tiles[1].physical_tile"}},
       3},
      // Calibration reads these; nothing is placed wrongly, so queries do not warn.
      {"invocation counts that cannot be read",
       {{0,
         {{0, 10, "compute", "k", "0"},
          {10, 20, "compute", "k", "abc"},
          {20, 30, "compute", "k", "2.5"},
          {30, 40, "compute", "k", "99999999999999999999"},
          {40, 50, "compute", "k", "3"}}}},
       {},
       {{"unreadable_invocations", "fault", 4, "tiles[0].samples[0].step.metadata[0].value"}},
       3},
      {"a compute sample without a kernel, a tile without samples: notes only",
       {{0, {{0, 10, "compute", ""}, {10, 20}}}, {1, {}}},
       {},
       {{"tile_without_samples", "note", 1, "tiles[1]"},
        {"compute_without_kernel", "note", 1, "tiles[0].samples[0].step.kernel"}},
       0},
      {"a run longer than one counter period",
       long_run(),
       {"tile 0's sample 5 (tiles[0].samples[5].start_cycle) goes backwards on the timeline: "
        "the run is longer than 2^32 cycles (2.32 s at this clock), or its samples are out of "
        "order; --long-run places each tile's samples along its execution order"},
       {{"longer_than_counter", "fault", 1, "tiles[0].samples[5].start_cycle"}},
       3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string path = written(report_text(test.tiles), "bad.json");
    const ToolRun query = run_tool({"query", path});
    EXPECT_EQ(query.status, 0) << query.err;
    const auto warnings = warnings_of(query.err);
    // Asserted, not just expected, because the loop below indexes both lists with the same i.
    ASSERT_EQ(warnings.size(), test.warnings.size()) << query.err;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_NE(warnings[i].find(path + ": " + test.warnings[i]), std::string::npos) << warnings[i];
    }
    const ToolRun strict = run_tool({"query", "--strict", path});
    // With --strict a warning becomes status 2 and no result is printed. It goes by warnings, not
    // by faults: for the unreadable invocation counts `check` gives 3, yet the strict query
    // succeeds.
    EXPECT_EQ(strict.status, test.warnings.empty() ? 0 : 2) << strict.err;
    if (!test.warnings.empty()) {
      EXPECT_EQ(strict.out, "");
    }

    const ToolRun check = run_tool({"check", "--format", "json", path});
    EXPECT_EQ(check.status, test.check_status) << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(findings_of(check.out), test.findings);
  }
}

TEST(Timeline, ExampleReportIsHealthyWithNotes) {
  const ToolRun query = run_tool({"query", example_report()});
  EXPECT_EQ(query.status, 0);
  EXPECT_EQ(query.err, "");
  const ToolRun check = run_tool({"check", "--format", "json", example_report()});
  EXPECT_EQ(check.status, 0) << check.err;
  // The table's "2 notes" counts findings, not places: missing_kind has a count of 3 but is one
  // note.
  const std::vector<Found> notes{{"tile_without_samples", "note", 1, "tiles[4]"},
                                 {"missing_kind", "note", 3, "tiles[0]"}};
  EXPECT_EQ(findings_of(check.out), notes);
  EXPECT_NE(check.out.find("\"detail\": \"idle in phase 3/0\""), std::string::npos) << check.out;
  const ToolRun table = run_tool({"check", example_report()});
  EXPECT_EQ(table.status, 0);
  EXPECT_TRUE(table.out.starts_with(example_report() + ": healthy, 0 faults, 2 notes\n"))
      << table.out;
  // The path uses the entry's position in the list, 4, while the tile's own number is 7.
  EXPECT_NE(table.out.find("tile 7 tiles[4]"), std::string::npos) << table.out;
}

TEST(Timeline, LongRunPlacedAlongTheExecutionOrder) {
  const std::string path = written(report_text(long_run()), "long.json");
  const ToolRun folded =
      run_tool({"samples", "--format", "csv", "--columns", "offset", "--no-header", path});
  EXPECT_EQ(folded.status, 0);
  // Sample 5 lands at 705,032,704 instead of 5,000,000,000 and, the rows being in offset order,
  // moves up to second place.
  EXPECT_EQ(folded.out,
            "0\r\n705032704\r\n1000000000\r\n2000000000\r\n3000000000\r\n4000000000\r\n");
  EXPECT_EQ(warnings_of(folded.err).size(), 1U) << folded.err;

  const ToolRun placed = run_tool(
      {"samples", "--long-run", "--format", "csv", "--columns", "offset", "--no-header", path});
  EXPECT_EQ(placed.status, 0);
  // Each start is the one before it plus the forward distance modulo 2^32: from 4,000,000,000 to
  // 705,032,704 that is 1,000,000,000, which gives 5,000,000,000.
  EXPECT_EQ(placed.out,
            "0\r\n1000000000\r\n2000000000\r\n3000000000\r\n4000000000\r\n5000000000\r\n");
  EXPECT_EQ(placed.err, "");

  // At 800,000,000 cycles only the first sample runs, and the span is the whole run.
  const ToolRun at =
      run_tool({"query", "--long-run", "--at", "800000000", "--format", "json", path});
  EXPECT_EQ(at.err, "");
  // On the folded timeline the count would be 2: sample 5 would run from 705,032,704 to
  // 1,705,032,704, which holds 800,000,000 too.
  EXPECT_NE(at.out.find("\"matched_sample_count\": 1,"), std::string::npos) << at.out;
  EXPECT_NE(at.out.find("\"profile_span_cycles\": 6000000000,"), std::string::npos) << at.out;

  const ToolRun check = run_tool({"check", "--long-run", path});
  // Without the option the same readings give a longer_than_counter fault and status 3.
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, path + ": healthy, 0 faults, 0 notes\n");

  // Along the execution order a start before the one before reads as a forward distance of
  // nearly 2^32 cycles: that warns instead.
  const std::string backwards =
      written(report_text({{0, {{5000, 6000}, {1000, 2000}}}}), "backwards.json");
  const ToolRun late = run_tool({"query", "--long-run", backwards});
  // From 5000 to 1000 is 2^32 - 4000 = 4,294,963,296 cycles forward, well above 2^31.
  ASSERT_EQ(warnings_of(late.err).size(), 1U) << late.err;
  EXPECT_NE(late.err.find("tile 0's sample 1 (tiles[0].samples[1].start_cycle) starts 2^31 "
                          "cycles or more after the sample before it"),
            std::string::npos)
      << late.err;
}

TEST(Timeline, EveryPlacingCommandWarnsOnceAndPoolingRefusesLongRun) {
  const std::string directory = scratch_directory();
  const std::string path = written(report_text(long_run()), "long.json");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::size_t warnings;
  };
  // Both export cases write to one trace.json, so the second has to replace the file that the
  // first left. diff gets the same report twice and warns for each of its two arguments.
  const Case cases[] = {
      {"query", {"query", path}, 1},
      {"samples", {"samples", path}, 1},
      {"report", {"report", path, "-o", directory + "/page.html"}, 1},
      {"export", {"export", path, "-o", directory + "/trace.json"}, 1},
      {"diff, once per report", {"diff", path, path}, 2},
      {"query --long-run", {"query", "--long-run", path}, 0},
      {"export --long-run", {"export", "--long-run", path, "-o", directory + "/trace.json"}, 0},
      {"calibrate places nothing", {"calibrate", "--partial", "-o", directory + "/p", path}, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(warnings_of(run.err).size(), test.warnings) << run.err;
    // The warning has to name the option that cures it.
    if (test.warnings > 0) {
      EXPECT_NE(run.err.find("--long-run"), std::string::npos);
    }
  }
  for (const std::string command : {"calibrate", "merge"}) {
    SCOPED_TRACE(command);
    const ToolRun run =
        run_tool({command, "--long-run", "--partial", "-o", directory + "/q", path});
    EXPECT_EQ(run.status, 2);
    // Compares the whole of standard error, so the refusal must come without a timeline warning
    // beside it.
    EXPECT_EQ(run.err, "vessa-profile: " + command +
                           ": --long-run places samples on the timeline; calibration uses only "
                           "their lengths, so it would change nothing\n");
  }
}

TEST(Timeline, CheckEscapesOutsideTextAndHelpShowsExitStatuses) {
  const std::string path = written(
      report_text({{0, {{0, 10, "compute", "k", "\\u001b[31m"}, {10, 20}, {20, 30}}}}), "esc.json");
  const ToolRun table = run_tool({"check", path});
  EXPECT_EQ(table.status, 3);
  // A raw escape byte would let text from a report recolour the terminal; the table prints the
  // four visible characters \x1b in its place.
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("tiles[0].samples[0].step.metadata[0].value \\x1b[31m"),
            std::string::npos)
      << table.out;
  const ToolRun json = run_tool({"check", "--format", "json", path});
  EXPECT_NE(json.out.find("\"detail\": \"\\u001b[31m\""), std::string::npos) << json.out;

  // A command's help is checked only if it is listed here, so a new command has to be added.
  for (const std::string command : {"query", "samples", "calibrate", "merge", "diff", "report",
                                    "export", "check", "generate"}) {
    SCOPED_TRACE(command);
    const ToolRun help = run_tool({"help", command});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status:\n  0  success\n"), std::string::npos);
    EXPECT_NE(help.out.find("  3  a gate tripped"), std::string::npos);
  }
}

}  // namespace
}  // namespace vessa_cli_test
