// The diff command: two reports or two calibration databases compared, the regression gate's
// exit statuses, golden outputs in every format, and the files and options it refuses. Run with
// VESSA_UPDATE_GOLDEN=1 to rewrite the golden files (then review the difference).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_cli_test {
namespace {

[[nodiscard]] bool updating_golden() {
  const char* update = std::getenv("VESSA_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

// The files the tests compare: the example report, a copy whose add-f16 samples each take 20 %
// longer, the calibration databases of both, and a copy of the slower one whose relu-f16 is
// named relu-f32.
struct Fixture {
  std::string directory = scratch_directory();
  std::string example = example_report();
  std::string slower = directory + "/slower.json";
  std::string example_database = directory + "/example-db.json";
  std::string slower_database = directory + "/slower-db.json";
  std::string renamed = directory + "/renamed.json";

  Fixture() {
    auto read = vessa_io::read_report_file(example);
    auto report = std::get<vessa_io::ReadReport>(std::move(read)).report;
    for (auto& tile : report.tiles) {
      for (auto& sample : tile.samples) {
        if (sample.step.kernel != "add-f16") continue;
        // Lengths wrap with the 32-bit counter, as the readings do.
        const std::uint32_t length = sample.end_cycle - sample.start_cycle;
        sample.end_cycle = sample.start_cycle + length / 5 * 6;
      }
    }
    write_file(slower, vessa_io::report_json(report));
    for (auto& tile : report.tiles) {
      for (auto& sample : tile.samples) {
        if (sample.step.kernel == "relu-f16") sample.step.kernel = "relu-f32";
      }
    }
    write_file(renamed, vessa_io::report_json(report));
    for (const auto& [source, database] :
         {std::pair{example, example_database}, std::pair{slower, slower_database}}) {
      const ToolRun run =
          run_tool({"calibrate", "--target", "vessa21", "--build-id",
                    source == example ? "monday" : "tuesday", "-o", database, source});
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
};

TEST(Diff, GateFlagsTheSlowerKernelAndOnlyIt) {
  const Fixture files;
  struct Case {
    const char* name;
    std::string base;
    std::string current;
    std::string threshold;
    int status;
    // Standard error in full.
    std::string err;
  };
  const std::string reports_flagged =
      "vessa-profile: diff: 1 regression beyond 10 %:\n"
      "  add-f16: phase cycles 1,200 -> 1,440 (+240, +20.0%)\n";
  const std::string databases_flagged =
      "vessa-profile: diff: 1 regression beyond 10 %:\n"
      "  add-f16 block=1 kernelSpec=Add: median cycles 1,200 -> 1,440 (+240, +20.0%)\n";
  const Case cases[] = {
      {"a report against itself", files.example, files.example, "0", 0, ""},
      {"a database against itself", files.example_database, files.example_database, "0", 0, ""},
      {"a slower report beyond the gate", files.example, files.slower, "10", 3, reports_flagged},
      {"a slower report within the gate", files.example, files.slower, "30", 0, ""},
      {"a slower database beyond the gate", files.example_database, files.slower_database, "10", 3,
       databases_flagged},
      {"a slower database within the gate", files.example_database, files.slower_database, "30", 0,
       ""},
      // The other way round, everything got faster: never a regression.
      {"a faster report", files.slower, files.example, "0", 0, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run =
        run_tool({"diff", "--fail-on-regression", test.threshold, test.base, test.current});
    EXPECT_EQ(run.status, test.status);
    // The slower copy's longer samples overlap the next on their tiles, which warns.
    EXPECT_EQ(without_warnings(run.err), test.err);
    EXPECT_NE(run.out, "");
  }

  // Reports at different clocks are compared in cycles, and the table says so.
  std::string other_clock = read_file(files.example);
  const std::string clock = "\"clock_hz\": 1500000000";
  other_clock.replace(other_clock.find(clock), clock.size(), "\"clock_hz\": 1000000000");
  const std::string other = files.directory + "/other-clock.json";
  write_file(other, other_clock);
  const ToolRun clocks = run_tool({"diff", "--fail-on-regression", "0", files.example, other});
  EXPECT_EQ(clocks.status, 0);
  EXPECT_NE(clocks.out.find("at 1,500,000,000 Hz, new " + other +
                            " at 1,000,000,000 Hz\n"
                            "the clocks differ: cycles are compared as they are"),
            std::string::npos)
      << clocks.out;

  // A report against itself shows no change at all.
  const ToolRun same = run_tool({"diff", "--format", "csv", files.example, files.example});
  EXPECT_EQ(same.out.find("slower"), std::string::npos) << same.out;
  EXPECT_EQ(same.out.find("faster"), std::string::npos) << same.out;

  // Rows too thin to judge, and rows that only one side has, never fail the gate.
  EXPECT_EQ(run_tool({"diff", "--fail-on-regression", "10", "--min-samples", "5", files.example,
                      files.slower})
                .status,
            0);
  EXPECT_EQ(run_tool({"diff", "--fail-on-regression", "0", "--kernel", "add-f16", files.example,
                      files.slower})
                .status,
            3);
  EXPECT_EQ(run_tool({"diff", "--fail-on-regression", "0", "--tile", "0", files.example,
                      files.slower, "--kernel", "gemm-f16"})
                .status,
            0);
}

TEST(Diff, MatchGoldenOutputs) {
  const Fixture files;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* golden;
  };
  const Case cases[] = {
      {"reports as a table", {"diff", files.example, files.slower}, "diff-reports.txt"},
      {"reports by operation as CSV",
       {"diff", "--group-by", "operation", "--format", "csv", files.example, files.slower},
       "diff-operations.csv"},
      {"databases as JSON",
       {"diff", "--format", "json", files.example_database, files.slower_database},
       "diff-databases.json"},
      {"a renamed kernel, coloured",
       {"diff", "--color", "always", "--threshold", "10", files.example, files.renamed},
       "diff-renamed.txt"},
      {"phases of some tiles the other way round, largest fall first, cut, without a header",
       {"diff", "--group-by", "phase", "--tile", "0-1", "--reverse", "--limit", "3", "--no-header",
        files.slower, files.example},
       "diff-phases.txt"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_warnings(run.err), "");
    // The scratch directory and the checkout differ from run to run.
    std::string out = run.out;
    for (const auto& [path, shown] : {std::pair{files.directory, std::string("DIR")},
                                      std::pair{files.example, std::string("example.json")}}) {
      for (std::size_t at = out.find(path); at != std::string::npos; at = out.find(path)) {
        out.replace(at, path.size(), shown);
      }
    }
    const std::string golden = std::string(VESSA_GOLDEN_DIR) + "/" + test.golden;
    if (updating_golden()) {
      write_file(golden, out);
    } else {
      EXPECT_EQ(out, read_file(golden));
    }
  }
}

TEST(Diff, RefusesMixedKindsBadDatabasesAndMisusedOptions) {
  const Fixture files;
  const std::string bad = files.directory + "/bad-db.json";
  write_file(bad,
             "{\"schema_version\": 1, \"target\": \"t\", \"build_id\": \"b\", \"clock_hz\": 1,\n"
             " \"measurements\": [{\"key\": {\"kernel\": \"k\", \"dimensions\": {}},\n"
             "   \"samples\": \"4\"}]}\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // The start of standard error after "vessa-profile: ".
    std::string err;
  };
  const Case cases[] = {
      {"a report against a database",
       {"diff", files.example, files.example_database},
       "diff: " + files.example + " is a profile report and " + files.example_database +
           " is a calibration database; compare two reports or two calibration databases"},
      {"a damaged database",
       {"diff", files.example_database, bad},
       bad + ":3:15: measurements[0].samples: "},
      {"listed samples",
       {"diff", "--samples", "3", files.example, files.slower},
       "diff: --samples: "},
      {"a report filter on databases",
       {"diff", "--kind", "compute", files.example_database, files.slower_database},
       "diff: --kind applies to reports"},
      {"a threshold that is no percentage",
       {"diff", "--threshold", "-5", files.example, files.slower},
       "diff: --threshold: \"-5\" is not a percentage"},
      {"a third file",
       {"diff", files.example, files.slower, files.example},
       "diff: unexpected argument '" + files.example + "'; it compares two files"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vessa-profile: " + test.err, 0), 0U) << run.err;
  }
}

}  // namespace
}  // namespace vessa_cli_test
