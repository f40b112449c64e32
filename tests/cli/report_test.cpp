// The report command's page: self-contained, with its texts escaped, for reports with and
// without a clock; how it refuses bucket counts. How the page looks in a browser is the browser
// test's part.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "realistic.hpp"
#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_cli_test {
namespace {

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
