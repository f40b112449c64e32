// The report command's page: self-contained, with its texts escaped, for reports with and
// without a clock; what its pictures count as busy, the rows of tiles without samples, even
// buckets, colours that follow the group, an empty answer, groups ranked by work cycles by
// default; how it refuses bucket counts. How the page looks in a browser is the browser test's
// part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "realistic.hpp"
#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_cli_test {
namespace {

// The texts of the page's <title>s that start with `start`, each up to the next tag.
std::vector<std::string> title_texts(const std::string& page, const std::string& start) {
  std::vector<std::string> texts;
  const std::string open = "<title>" + start;
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const std::size_t from = at + std::string("<title>").size();
    texts.push_back(page.substr(from, page.find('<', from) - from));
  }
  return texts;
}

// Whether some <title> starting with `start` holds every one of `parts`.
bool some_title_holds(const std::string& page, const std::string& start,
                      std::initializer_list<std::string_view> parts) {
  return std::ranges::any_of(title_texts(page, start), [&](const std::string& title) {
    return std::ranges::all_of(
        parts, [&](std::string_view part) { return title.find(part) != std::string::npos; });
  });
}

TEST(Report, PageIsSelfContainedAndEscapesTheReportsTexts) {
  const std::string directory = scratch_directory();
  auto read = vessa_io::read_report_file(example_report());
  auto report = std::get<vessa_io::ReadReport>(std::move(read)).report;
  for (auto& tile : report.tiles) {
    for (auto& sample : tile.samples) {
      if (sample.step.kernel == "relu-f16") sample.step.kernel = "<b>relu</b> & \"'";
    }
  }
  const std::string marked = directory + "/marked.json";
  write_file(marked, vessa_io::report_json(report));
  report.clock_hz = 0;
  const std::string clockless = directory + "/clockless.json";
  write_file(clockless, vessa_io::report_json(report));

  for (const auto& path : {marked, clockless}) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool({"report", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("<!DOCTYPE html>", 0), 0U);
    // Nothing is fetched: no address, no script, no external style.
    for (const char* outside : {"http:", "https:", "<script", "<link", "src="}) {
      EXPECT_EQ(run.out.find(outside), std::string::npos) << outside;
    }
    EXPECT_EQ(run.out.find("<b>relu</b>"), std::string::npos);
    EXPECT_NE(run.out.find("&lt;b&gt;relu&lt;/b&gt; &amp; &quot;&#39;"), std::string::npos);
    // Exact figures on hover: the add-f16 bars carry their busy cycles.
    EXPECT_NE(run.out.find("<title>add-f16: "), std::string::npos);
  }
  EXPECT_NE(run_tool({"report", marked}).out.find(" ms, cycles "), std::string::npos);
  const ToolRun without_clock = run_tool({"report", clockless});
  EXPECT_EQ(without_clock.out.find(" ms, cycles "), std::string::npos);
  EXPECT_NE(without_clock.out.find("the report has no clock"), std::string::npos);
}

// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Report, EveryPictureSaysWhatItCountsAsBusy) {
  const std::string page = run_tool({"report", example_report()}).out;
  // Where the time goes, the groups over time and the tiles over time.
  EXPECT_EQ(occurrences(page, "<p class=\"note busy-kinds\">"), 3U);
  const auto kinds = page.find("<h2>Where the time goes</h2>");
  EXPECT_LT(kinds, page.find("<h2>Groups over time</h2>"));
  for (const char* kind : {"compute", "exchange", "synchronization", "idle", "no sample"}) {
    EXPECT_NE(page.find(std::string("</span>") + kind + "</li>", kinds), std::string::npos) << kind;
  }
  EXPECT_NE(page.find("Busy here means running a matched sample of these kinds: compute and "
                      "exchange. Samples of synchronization and idle count as waiting."),
            std::string::npos);
  // The host wait of tile 5 is idle: the heat map counts it as waiting, not as busy.
  EXPECT_TRUE(some_title_holds(page, "tile 5, ", {": 0.0% busy ", "; waiting "}));

  // A query of waiting alone: the heat map counts what it matched.
  const std::string waits = run_tool({"report", "--kind", "idle", example_report()}).out;
  EXPECT_NE(waits.find("Busy here means running a matched sample of these kinds: idle."),
            std::string::npos);
}

TEST(Report, TilesWithoutSamplesHaveRowsTheTileFilterDecides) {
  // Tile 7 of the example has no sample, and with --kind exchange tile 5 has none left either.
  const std::string page = run_tool({"report", "--kind", "exchange", example_report()}).out;
  for (const char* tile : {"0", "1", "2", "5", "7"}) {
    EXPECT_NE(page.find(std::string("<title>tile ") + tile + ", "), std::string::npos) << tile;
  }
  EXPECT_TRUE(some_title_holds(page, "tile 7, ",
                               {": 0.0% busy (0 of ", " tile cycles); no sample 100.0%"}));
  EXPECT_NE(page.find("of the 5 tiles shown"), std::string::npos);

  const std::string some = run_tool({"report", "--tile", "1,7", example_report()}).out;
  EXPECT_NE(some.find("<title>tile 7, "), std::string::npos);
  EXPECT_EQ(some.find("<title>tile 5, "), std::string::npos);
  EXPECT_EQ(some.find("<title>tile 0, "), std::string::npos);
  EXPECT_NE(some.find("of the 2 tiles shown"), std::string::npos);
}

TEST(Report, BucketsAreEvenTheLastNoLonger) {
  // 22,000 cycles in at most 7 buckets: six of 3,143 and the last of 3,142.
  const std::string page = run_tool({"report", "--buckets", "7", example_report()}).out;
  EXPECT_NE(page.find("each of 7 time buckets of 3,143 cycles (the last 3,142)"),
            std::string::npos);
  // 200 buckets of 110 cycles cut the span evenly: nothing to say about the last.
  const std::string even = run_tool({"report", example_report()}).out;
  EXPECT_NE(even.find("each of 200 time buckets of 110 cycles:"), std::string::npos);
}

TEST(Report, AGroupKeepsItsColourWhateverItsRank) {
  // The legend's swatch of add-f16: "background:#rrggbb"></span>add-f16</li>".
  const auto colour = [](const std::string& page) {
    const std::string legend = "\"></span>add-f16</li>";
    const std::size_t at = page.find(legend);
    return at == std::string::npos || at < 7 ? std::string() : page.substr(at - 7, 7);
  };
  const std::string page = run_tool({"report", example_report()}).out;
  const std::string reversed = run_tool({"report", "--reverse", example_report()}).out;
  ASSERT_TRUE(colour(page).starts_with('#')) << colour(page);
  EXPECT_EQ(colour(page), colour(reversed));
}

TEST(Report, AnEmptyAnswerSaysThatNothingMatched) {
  const ToolRun run = run_tool({"report", "--kernel", "no-such-kernel", example_report()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("No sample matched the query"), std::string::npos);
  // The pictures still show every tile, without a sample.
  EXPECT_NE(run.out.find("<title>tile 7, "), std::string::npos);
  EXPECT_EQ(run_tool({"report", example_report()}).out.find("No sample matched"),
            std::string::npos);
}

// On 256 tiles scatter_01 runs longest on the timeline, but transpose_00 does half again as much
// work: the page ranks by work unless told otherwise.
TEST(Report, RanksGroupsByWorkCyclesByDefault) {
  vessa_generator::RealisticShape shape;
  shape.tiles = 256;
  shape.samples_per_tile = 40;
  const std::string path = scratch_directory() + "/generated.json";
  write_file(path, vessa_io::report_json(vessa_generator::realistic_report(shape)));
  const auto first_named = [&](std::vector<std::string> options) {
    options.insert(options.begin(), "report");
    options.push_back(path);
    const ToolRun run = run_tool(options);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.find("transpose_00") < run.out.find("scatter_01") ? "transpose_00"
                                                                     : "scatter_01";
  };
  EXPECT_STREQ(first_named({"--kind", "compute", "--buckets", "10"}), "transpose_00");
  EXPECT_STREQ(first_named({"--kind", "compute", "--buckets", "10", "--sort-by", "phase-cycles"}),
               "scatter_01");
}

TEST(Report, RefusesBucketCountsOutsideItsRange) {
  for (const char* buckets : {"0", "1001", "many"}) {
    SCOPED_TRACE(buckets);
    const ToolRun run = run_tool({"report", "--buckets", buckets, example_report()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vessa-profile: report: --buckets: ", 0), 0U) << run.err;
  }
}

}  // namespace
}  // namespace vessa_cli_test
