// The diff command: two reports or two calibration databases compared, the regression gate's
// exit statuses, golden outputs in every format, and the files and options it refuses. Run with
// VESSA_UPDATE_GOLDEN=1 to rewrite the golden files (then review the difference).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "realistic.hpp"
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
      "  add-f16: work cycles 4,800 -> 5,760 (+960, +20.0%)\n";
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
  // Four samples a side cannot decide a verdict (see below), so the reports' gate here is the
  // figure verdict on work cycles.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const bool reports = test.base != files.example_database;
    std::vector<std::string> arguments{"diff", "--fail-on-regression", test.threshold};
    if (reports) arguments.insert(arguments.end(), {"--by", "work-cycles"});
    arguments.insert(arguments.end(), {test.base, test.current});
    const ToolRun run = run_tool(arguments);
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
  const ToolRun clocks =
      run_tool({"diff", "--by", "work-cycles", "--fail-on-regression", "0", files.example, other});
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
  const ToolRun thin = run_tool({"diff", "--by", "work-cycles", "--fail-on-regression", "10",
                                 "--min-samples", "5", files.example, files.slower});
  EXPECT_EQ(thin.status, 0);
  EXPECT_EQ(without_warnings(thin.err),
            "vessa-profile: diff: --min-samples 5 left 2 groups out of the gate: add-f16, "
            "relu-f16\n");
  // The leading figure chooses what the gate judges: the databases' minimum grew by 20 % too,
  // their sample counts not at all.
  const ToolRun by_minimum = run_tool({"diff", "--by", "minimum-cycles", "--fail-on-regression",
                                       "10", files.example_database, files.slower_database});
  EXPECT_EQ(by_minimum.status, 3);
  EXPECT_EQ(by_minimum.err,
            "vessa-profile: diff: 1 regression beyond 10 %:\n"
            "  add-f16 block=1 kernelSpec=Add: minimum cycles 1,200 -> 1,440 (+240, +20.0%)\n");
  EXPECT_EQ(run_tool({"diff", "--by", "samples", "--fail-on-regression", "0",
                      files.example_database, files.slower_database})
                .status,
            0);
  EXPECT_EQ(run_tool({"diff", "--by", "work-cycles", "--fail-on-regression", "0", "--kernel",
                      "add-f16", files.example, files.slower})
                .status,
            3);
  EXPECT_EQ(run_tool({"diff", "--by", "work-cycles", "--fail-on-regression", "0", "--tile", "0",
                      files.example, files.slower, "--kernel", "gemm-f16"})
                .status,
            0);
}

// Four samples a side, all 20 % longer: the least exact two-sided p is 2/70, 0.11 after the
// correction over four groups, so the test cannot decide. The gate passes and lists the
// undecided groups; --fail-on-unknown fails on them, but never on rows --min-samples left out.
TEST(Diff, FourSamplesASideCannotDecide) {
  const Fixture files;
  const ToolRun gate =
      run_tool({"diff", "--fail-on-regression", "10", files.example, files.slower});
  EXPECT_EQ(gate.status, 0);
  EXPECT_EQ(without_warnings(gate.err).rfind(
                "vessa-profile: diff: 3 groups whose samples cannot decide (they fail "
                "only with --fail-on-unknown):\n"
                "  add-f16: shift +20.0% (-inf .. +inf), adjusted p 0.11, per sample\n",
                0),
            0U)
      << gate.err;
  const ToolRun unknown = run_tool({"diff", "--fail-on-unknown", files.example, files.slower});
  EXPECT_EQ(unknown.status, 4);
  EXPECT_NE(unknown.out.find("0 faster, 1 same, 3 unknown"), std::string::npos) << unknown.out;
  const ToolRun thin =
      run_tool({"diff", "--fail-on-unknown", "--min-samples", "20", files.example, files.slower});
  EXPECT_EQ(thin.status, 0) << thin.err;
  // A renamed kernel is added on one side and removed on the other: neither is undecided.
  const ToolRun renamed = run_tool({"diff", "--fail-on-unknown", "--min-samples", "5", "--kernel",
                                    "relu-f16", files.example, files.renamed});
  EXPECT_EQ(renamed.status, 0) << renamed.err;
}

// A many-tile run in which every sample of the busiest kernel takes 30 % longer, each tile's later
// samples shifted by the time it lost. Most of that kernel's time already overlaps some other
// tile's, so its phase cycles grow far less than 30 %, while those of kernels that run next to
// it move by the shift alone: only work cycles blame it, and it alone.
TEST(Diff, BlamesTheOneKernelThatSlowedOnManyTiles) {
  vessa_generator::RealisticShape shape;
  shape.tiles = 256;
  shape.samples_per_tile = 40;
  auto report = vessa_generator::realistic_report(shape);
  const std::string directory = scratch_directory();
  const std::string base = directory + "/base.json";
  const std::string slower = directory + "/slower.json";
  write_file(base, vessa_io::report_json(report));
  const std::string kernel = "transpose_00";
  for (auto& tile : report.tiles) {
    // Readings wrap with the 32-bit counter, and so does the shift.
    std::uint32_t shift = 0;
    for (auto& sample : tile.samples) {
      std::uint32_t length = sample.end_cycle - sample.start_cycle;
      sample.start_cycle += shift;
      if (sample.step.kernel == kernel) {
        const auto extra = static_cast<std::uint32_t>(std::uint64_t{length} * 3 / 10);
        length += extra;
        shift += extra;
      }
      sample.end_cycle = sample.start_cycle + length;
    }
  }
  write_file(slower, vessa_io::report_json(report));

  // Tested on every sample: the kernel is slower, its whole interval beyond the gate, and no
  // other group is; groups of a few samples are unknown and fail only with --fail-on-unknown,
  // after a regression (status 3 before 4).
  const ToolRun tested = run_tool({"diff", "--fail-on-regression", "20", base, slower});
  EXPECT_EQ(tested.status, 3);
  EXPECT_EQ(
      tested.err.rfind("vessa-profile: diff: 1 regression beyond 20 %:\n"
                       "  transpose_00: shift +29.9% (+28.5% .. +31.3%), adjusted p 5.2e-294, "
                       "per invocation\n",
                       0),
      0U)
      << tested.err;
  EXPECT_NE(tested.out.find("\n1 group slower beyond 5 %, 0 faster, 21 same, 179 unknown, 0 added, "
                            "0 removed\n"),
            std::string::npos)
      << tested.out;
  EXPECT_EQ(
      run_tool({"diff", "--fail-on-regression", "20", "--fail-on-unknown", base, slower}).status,
      3);
  EXPECT_EQ(
      run_tool({"diff", "--fail-on-regression", "40", "--fail-on-unknown", base, slower}).status,
      4);
  EXPECT_EQ(run_tool({"diff", "--fail-on-regression", "40", base, slower}).status, 0);

  // Judged by the figure alone, without a test.
  const ToolRun by_work =
      run_tool({"diff", "--by", "work-cycles", "--fail-on-regression", "20", base, slower});
  EXPECT_EQ(by_work.status, 3);
  EXPECT_EQ(by_work.err,
            "vessa-profile: diff: 1 regression beyond 20 %:\n"
            "  transpose_00: work cycles 21,617,255 -> 28,101,982 (+6,484,727, +30.0%)\n");
  EXPECT_NE(by_work.out.find("\n1 group slower by more than 5 %, 0 faster, 0 added, 0 removed\n"
                             "figure verdict, without a test: the work cycles of both sides "
                             "against the threshold\n"),
            std::string::npos)
      << by_work.out;
  // The run as a whole comes first: the span grew by the longest tile's shift.
  EXPECT_EQ(by_work.out.rfind("run: span 853,273 -> 931,070 cycles (+77,797, +9.1%); matched work "
                              "103,668,492 -> 110,153,219 tile cycles (+6,484,727, +6.3%)\n",
                              0),
            0U)
      << by_work.out;

  // Judged by phase cycles, the gate passes and many innocent kernels are called slower.
  const ToolRun by_phase =
      run_tool({"diff", "--by", "phase-cycles", "--fail-on-regression", "20", base, slower});
  EXPECT_EQ(by_phase.status, 0) << by_phase.err;
  EXPECT_NE(by_phase.out.find("\n29 groups slower by more than 5 %, 8 faster"), std::string::npos)
      << by_phase.out;
  EXPECT_NE(by_phase.out.find("201 groups compared by phase cycles"), std::string::npos);

  // Rows too thin for the gate are counted and the first of them named.
  const ToolRun thin = run_tool({"diff", "--fail-on-regression", "20", "--fail-on-unknown",
                                 "--min-samples", "1000", "--limit", "0", base, slower});
  EXPECT_EQ(thin.status, 0);
  EXPECT_EQ(thin.err,
            "vessa-profile: diff: --min-samples 1,000 left 200 groups out of the gate: "
            "transpose_00, add_101, add_119, add_129, add_135 and 195 more\n");
}

// The README's example: generated runs of one program measured twice, and once with one kernel
// 10 % slower. Only that kernel fails the gate; the repeated run passes, with nothing unknown.
TEST(Diff, GatesGeneratedRunsOnTheirSamples) {
  const std::string directory = scratch_directory();
  const std::vector<std::string> shape{"generate",  "--tiles", "64",       "--samples", "500",
                                       "--kernels", "12",      "--phases", "8"};
  const auto generate = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> arguments = shape;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-o", directory + "/" + name});
    const ToolRun run = run_tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return directory + "/" + name;
  };
  const std::string base = generate("base.json", {"--noise-seed", "1"});
  const std::string again = generate("again.json", {"--noise-seed", "2"});
  const std::string slower =
      generate("slower.json", {"--noise-seed", "2", "--slower", "scatter_01=10"});
  const ToolRun slowed =
      run_tool({"diff", "--fail-on-regression", "5", "--fail-on-unknown", base, slower});
  EXPECT_EQ(slowed.status, 3);
  EXPECT_EQ(slowed.err.rfind("vessa-profile: diff: 1 regression beyond 5 %:\n  scatter_01: ", 0),
            0U)
      << slowed.err;
  const ToolRun repeated =
      run_tool({"diff", "--fail-on-regression", "5", "--fail-on-unknown", base, again});
  EXPECT_EQ(repeated.status, 0) << repeated.err;
  EXPECT_NE(repeated.out.find("0 groups slower beyond 5 %, 0 faster, 13 same, 0 unknown"),
            std::string::npos)
      << repeated.out;
  EXPECT_EQ(
      run_tool({"generate", "--tiles", "1", "--samples", "1", "--slower", "scatter_01"}).status, 2);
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
      {"a figure of databases for reports",
       {"diff", "--by", "median", files.example, files.slower},
       "diff: --by median applies to calibration databases; reports are compared by "
       "work-cycles|phase-cycles|p50|p95|maximum-cycles|samples\n"},
      {"a figure of reports for databases",
       {"diff", "--by", "work-cycles", files.example_database, files.slower_database},
       "diff: --by work-cycles applies to reports; calibration databases are compared by "
       "median|minimum-cycles|p95|maximum-cycles|samples\n"},
      {"a minimum without a gate",
       {"diff", "--min-samples", "5", files.example, files.slower},
       "diff: --min-samples: it leaves thin rows out of the gate; give --fail-on-regression PCT "
       "or --fail-on-unknown too\n"},
      {"a level that is no probability",
       {"diff", "--alpha", "1", files.example, files.slower},
       "diff: --alpha: \"1\" is not a significance level"},
      {"a figure of neither",
       {"diff", "--by", "mean", files.example, files.slower},
       "diff: --by: "},
      {"standard input twice",
       {"diff", "-", "-"},
       "diff: standard input can be BASE or NEW, not both: it is read once\n"},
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
