// The tool's commands run on the example report, compared with the golden outputs in
// tests/cli/golden, and the ways a command fails. Run with VESSA_UPDATE_GOLDEN=1 to rewrite the
// golden files from the tool's current output (then review the difference).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

// Just the exact value 1 turns rewriting on. With 0 or yes, or with the variable unset, the
// outputs are compared as usual.
[[nodiscard]] bool updating_golden() {
  const char* update = std::getenv("VESSA_UPDATE_GOLDEN");
  // The null test has to come first, because building a std::string from a null pointer is
  // undefined.
  return update != nullptr && std::string(update) == "1";
}

// Each case runs the tool once and compares its standard output byte for byte with a golden file.
// A change to the example report therefore affects nearly all the golden files at once, and a
// change to its clock also affects the text searched for below.
TEST(Commands, MatchGoldenOutputs) {
  const std::string example = example_report();
  const std::string example_text = read_file(example);
  std::string clockless_text = example_text;
  const std::string clock = "\"clock_hz\": 1500000000";
  // If the example's clock were written differently, the search would give npos and the replace
  // below would throw. Stopping here names the cause instead.
  ASSERT_NE(clockless_text.find(clock), std::string::npos);
  // A clock of 0 makes the report one without a clock. The case that reads this text asks for
  // phase_cycles and phase_ms together, so its golden file records what the time column shows when
  // cycles can't be turned into milliseconds.
  clockless_text.replace(clockless_text.find(clock), clock.size(), "\"clock_hz\": 0");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Fed on standard input.
    std::string input;
    // A file name inside VESSA_GOLDEN_DIR. Two cases may share one: query-blocks.csv serves both
    // the report read by path and the same report read from standard input, which ties the two
    // outputs to the same bytes.
    const char* golden;
  };
  // A case that reads standard input names "-" as its report and fills `input`; the others leave
  // `input` empty. The filter case gives --tile twice, 0-2 and 5, and both count, whereas a
  // repeated --kind is refused in the next test. To add a case, pick a new golden name and run
  // once with rewriting on.
  const Case cases[] = {
      {"default query as a table", {"query", example}, "", "query.txt"},
      {"phases with the longest samples listed",
       {"query", "--group-by", "phase", "--samples", "4", example},
       "",
       "query-phases.txt"},
      {"every filter, ordered by name and cut",
       {"query",   "--kind",  "compute",    "--tile",     "0-2",         "--tile", "5",
        "--phase", "1,3-4",   "--metadata", "kernelSpec", "--operation", "layer",  "--sort-by",
        "name",    "--limit", "2",          "--samples",  "2",           example},
       "",
       "query-filtered.txt"},
      {"compute samples by tile as JSON at an instant",
       {"query", "--kind", "compute", "--group-by", "tile", "--samples", "3", "--at", "5000",
        "--format", "json", example},
       "",
       "query-tiles.json"},
      {"metadata groups as CSV",
       {"query", "--group-by", "metadata", "--metadata-key", "block", "--format", "csv", example},
       "",
       "query-blocks.csv"},
      {"the same read from standard input",
       {"query", "--group-by", "metadata", "--metadata-key", "block", "--format", "csv", "-"},
       example_text,
       "query-blocks.csv"},
      {"calibration database as JSON",
       {"calibrate", "--target", "vessa21", "--build-id", "example", example},
       "",
       "calibration.json"},
      {"calibration database as a table",
       {"calibrate", "--target", "vessa21", "--build-id", "example", "--format", "table", example},
       "",
       "calibration.txt"},
      {"phases in the order they began, reversed, in chosen columns",
       {"query", "--group-by", "phase", "--order", "time", "--reverse", "--limit", "5", "--columns",
        "name,first_offset,last_offset,phase_cycles,share", example},
       "",
       "query-time.txt"},
      {"operations cut to a narrow line without headers",
       {"query", "--group-by", "operation", "--sort-by", "name", "--width", "28", "--no-header",
        "--columns", "name,samples,work_cycles,share", "--samples", "2", example},
       "",
       "query-narrow.txt"},
      {"chosen columns as CSV without a header",
       {"query", "--format", "csv", "--columns", "name,share,p95,max", "--no-header", example},
       "",
       "query-columns.csv"},
      {"the samples of one kernel in time order",
       {"samples", "--kernel", "gemm-f16", example},
       "",
       "samples.txt"},
      {"the longest samples as CSV",
       {"samples", "--order", "length", "--limit", "3", "--format", "csv", example},
       "",
       "samples-longest.csv"},
      {"a report without a clock",
       {"query", "--columns", "name,samples,phase_cycles,phase_ms", "-"},
       clockless_text,
       "query-clockless.txt"},
      {"the samples of one tile at an instant as JSON",
       {"samples", "--tile", "2", "--at", "10000", "--order", "report", "--format", "json", "-"},
       example_text,
       "samples-tile.json"},
      {"the barriers with where the run loses most time", {"phases", example}, "", "phases.txt"},
      {"the barriers as JSON, the costliest first",
       {"phases", "--order", "recoverable", "--format", "json", example},
       "",
       "phases.json"},
      {"the tiles as CSV, latecomers first",
       {"tiles", "--format", "csv", example},
       "",
       "tiles.csv"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments, test.input);
    // Status and standard error are checked in rewriting mode too, so a command that fails or
    // warns is reported even while its golden file is being replaced.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string golden = std::string(VESSA_GOLDEN_DIR) + "/" + test.golden;
    // Rewriting skips the comparison, so a run in this mode says nothing about whether the output
    // was right before.
    if (updating_golden()) {
      write_file(golden, run.out);
    } else {
      EXPECT_EQ(run.out, read_file(golden));
    }
  }
}

// Standard output must stay empty in every case, so a pipeline that reads it never takes part of a
// result for a whole one. Standard error must be the one message and nothing more.
TEST(Commands, FailWithStatusAndMessageOnly) {
  const std::string directory = scratch_directory();
  const std::string example = example_report();
  // The example with another clock: calibrating it together with the example must fail.
  std::string other_clock = read_file(example);
  const std::string clock = "\"clock_hz\": 1500000000";
  // Only the clock changes, from 1.5 GHz to 1 GHz, so the disagreement between the clocks is the
  // one reason for calibration to fail. Both figures appear in the expected message.
  other_clock.replace(other_clock.find(clock), clock.size(), "\"clock_hz\": 1000000000");
  const std::string other = directory + "/other-clock.json";
  write_file(other, other_clock);
  const std::string example_copy = directory + "/copy.json";
  // The copy has the example's clock under another path, which is what produces "(and 1 more)" in
  // the message. Naming the example itself twice wouldn't do: the tool reads a file named twice
  // only once and warns about it.
  write_file(example_copy, read_file(example));

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // In this table 1 marks the two calibrations that are well formed but can't be carried out,
    // and 2 marks a command line the tool can't accept.
    int status;
    // The whole of standard error after "vessa-profile: ".
    std::string err;
  };
  // The part shared by the messages about counts. The limit is added by each case because it
  // depends on the option: 18446744073709551615 for --limit and --at, which take 64 bits, and
  // 4294967295 for --tiles.
  const std::string bad_number = "is not an unsigned decimal number of at most ";
  // Suggestions depend on how near the word is: qeury gets "did you mean 'query'?", while
  // frobnicate is near nothing and gets the list of commands, so a new command has to be added to
  // that list here. Bytes of a label are counted from 0, so in "t\xff" the bad one is byte 1. The
  // bytes ed a0 80 have the pattern of a three-byte character but encode a surrogate, which UTF-8
  // forbids, so the label is refused at byte 0.
  const Case cases[] = {
      // Calibration's failures, with the culprits named.
      {"calibration without reports",
       {"calibrate", "--target", "t", "--build-id", "b"},
       1,
       "calibrate: at least one profile is required; standard input is read only when named: give "
       "- for it"},
      {"calibration across clocks",
       {"calibrate", "--target", "t", "--build-id", "b", example, other, example_copy},
       1,
       "profile clock frequencies differ: " + example + " (and 1 more) at 1,500,000,000 Hz, " +
           other + " at 1,000,000,000 Hz"},
      // Values that are not what an option takes.
      {"reversed tile range",
       {"query", "--tile", "3-1", example},
       2,
       "query: --tile: the range 3-1 is reversed; write 1-3"},
      {"phase above 32 bits",
       {"query", "--phase", "4294967296", example},
       2,
       "query: --phase: \"4294967296\" is not a number of at most 4294967295 or a range N-M of "
       "them"},
      {"negative limit",
       {"query", "--limit", "-1", example},
       2,
       "query: --limit: \"-1\" " + bad_number + "18446744073709551615"},
      {"hexadecimal instant",
       {"query", "--at", "0x10", example},
       2,
       "query: --at: \"0x10\" " + bad_number + "18446744073709551615"},
      {"generate with a word for a count",
       {"generate", "--tiles", "four", "--samples", "3"},
       2,
       "generate: --tiles: \"four\" " + bad_number + "4294967295"},
      {"generate without kernels",
       {"generate", "--tiles", "1", "--samples", "3", "--kernels", "0"},
       2,
       "generate: --kernels: \"0\" is not a decimal number from 1 to 4294967295"},
      {"generate without phases",
       {"generate", "--tiles", "1", "--samples", "3", "--phases", "0"},
       2,
       "generate: --phases: \"0\" is not a decimal number from 1 to 4294967295"},
      {"generate without epochs",
       {"generate", "--tiles", "1", "--samples", "3", "--epochs", "0"},
       2,
       "generate: --epochs: \"0\" is not a decimal number from 1 to 4294967295"},
      {"a choice that does not exist",
       {"query", "--kind", "compute2", example},
       2,
       "query: --kind: unknown value \"compute2\"; choose one of exchange, compute, "
       "synchronization, idle"},
      {"a column that does not exist",
       {"samples", "--columns", "tile,start", example},
       2,
       "samples: --columns: unknown value \"start\"; choose one of tile, index, start_cycle, "
       "end_cycle, offset, end_offset, length, kind, kernel, operation, phase, epoch, metadata"},
      // Options that would otherwise do nothing.
      {"metadata grouping without a key",
       {"query", "--group-by", "metadata", example},
       2,
       "query: --group-by metadata needs --metadata-key NAME, the metadata name whose value "
       "names each group"},
      {"a metadata key for another grouping",
       {"query", "--metadata-key", "block", example},
       2,
       "query: --metadata-key applies only with --group-by metadata"},
      {"listed samples as CSV",
       {"query", "--samples", "3", "--format", "csv", example},
       2,
       "query: --samples: CSV output holds only the groups; list samples with --format table or "
       "json, or as CSV with 'vessa-profile samples --order length --limit N --format csv'"},
      {"columns of JSON",
       {"query", "--columns", "name", "--format", "json", example},
       2,
       "query: --columns applies to table and CSV output"},
      {"the width of CSV",
       {"samples", "--width", "80", "--format", "csv", example},
       2,
       "samples: --width applies to table output"},
      {"a single value given twice",
       {"query", "--kind", "compute", "--kind", "idle", example},
       2,
       "query: --kind takes one value, given 2 times; a query selects samples of one kind"},
      {"a limit given twice",
       {"samples", "--limit", "1", "--limit", "2", example},
       2,
       "samples: --limit takes one value, given 2 times"},
      // Names that do not exist.
      {"a mistyped command",
       {"qeury", example},
       2,
       "unknown command 'qeury'; did you mean 'query'?"},
      {"a command far from any",
       {"frobnicate"},
       2,
       "unknown command 'frobnicate'; the commands are query, samples, phases, tiles, calibrate, "
       "merge, diff, report, export, check, generate and help"},
      {"help on a mistyped command",
       {"help", "sample"},
       2,
       "unknown command 'sample'; did you mean 'samples'?"},
      {"a mistyped option",
       {"query", "--kidn", "compute", example},
       2,
       "query: unknown option '--kidn'; did you mean '--kind'?"},
      {"a second report",
       {"query", example, example},
       2,
       "query: unexpected argument '" + example + "'; it reads one report"},
      {"an option before the command",
       {"--kind", "compute", "query", example},
       2,
       "query: --kind is an option of query: give it after the command"},
      {"an option without its value",
       {"query", example, "--metadata-key"},
       2,
       "query: --metadata-key needs a value (NAME)"},
      // The tests' standard input is not a terminal, as with 'query < run.json'.
      {"missing report",
       {"query"},
       2,
       "query: REPORT is required; standard input is read only when named: give - for it"},
      {"a mistyped option of the tool",
       {"--verison"},
       2,
       "unknown option '--verison'; did you mean '--version'?"},
      {"an option no command has",
       {"--frobnicate"},
       2,
       "unknown option '--frobnicate'; run 'vessa-profile help' for the commands"},
      {"missing target",
       {"calibrate", "--build-id", "b", example},
       2,
       "calibrate: --target is required"},
      {"no command", {}, 2, "no command given; run 'vessa-profile help' for the commands"},
      {"raw CSV of a table",
       {"samples", "--csv-raw", example},
       2,
       "samples: --csv-raw applies to CSV output"},
      // Labels are stored as given, and a database holds only UTF-8.
      {"a target that is not UTF-8",
       {"calibrate", "--target", "t\xff", "--build-id", "b", example},
       2,
       "calibrate: --target 't\\xff': byte 1 is not UTF-8; labels are kept as given, so they "
       "must be UTF-8 text"},
      {"a build that is not UTF-8",
       {"merge", "--target", "t", "--build-id", "\xed\xa0\x80", example},
       2,
       "merge: --build-id '\\xed\\xa0\\x80': byte 0 is not UTF-8; labels are kept as given, so "
       "they must be UTF-8 text"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // No input is passed, since these commands have to fail without needing any. A case that
    // waited for standard input would break the rule stated by its own message, that "-" must be
    // given for it.
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vessa-profile: " + test.err + "\n");
  }
}

// The same commands are allowed when standard output is redirected, so the run on a terminal is
// what makes them fail. The refusal is an error of use, status 2, and comes before anything is
// written.
TEST(Commands, BinaryAndHtmlOutputIsRefusedOnATerminal) {
  const std::string example = example_report();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
  };
  // The first two cases expect the same message because "-o -" means standard output. Naming it
  // openly doesn't lift the refusal.
  const Case cases[] = {
      {"a page",
       {"report", example},
       "report: the page is HTML for a browser: name a file with -o, or redirect standard output"},
      {"a page to -",
       {"report", "-o", "-", example},
       "report: the page is HTML for a browser: name a file with -o, or redirect standard output"},
      {"a partial",
       {"calibrate", "--partial", example},
       "calibrate: --partial writes binary data: name a file with -o, or redirect standard "
       "output"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool_on_terminal(test.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vessa-profile: " + test.err + "\n");
  }
  // A table is for the terminal.
  const ToolRun table = run_tool_on_terminal({"query", example});
  EXPECT_EQ(table.status, 0) << table.err;
  // Looking for one kernel name of the example is enough to show that the table was printed, and
  // it leaves the layout used on a terminal open.
  EXPECT_NE(table.out.find("gemm-f16"), std::string::npos);
}

// The steps build on one another: the failing run must leave the old file as it was, and the run
// that succeeds then replaces that same file. The listing of the directory after each run shows
// whether a temporary file was left in it.
TEST(Commands, OutputFileIsReplacedOnlyWhenComplete) {
  const std::string directory = scratch_directory();
  const std::string example = example_report();
  const std::string database = directory + "/calibration.json";
  // The listing is taken afresh on each call. Directory order is unspecified, which doesn't matter
  // while a single name is expected; a test with more files would have to sort the names.
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };

  // A file that exists keeps its content and leaves no temporary file behind when the command
  // fails ...
  write_file(database, "old\n");
  // The mode is set after the file is written and before the tool runs. 0640 is neither the 0600
  // of a file made by mkstemp nor the 0644 usual for a new file under umask 022, so finding it at
  // the end shows that it was carried over from the old file.
  ASSERT_EQ(::chmod(database.c_str(), 0640), 0);
  // No report is named, so calibrate fails with status 1 although -o points to a file that could
  // be written.
  ToolRun run = run_tool({"calibrate", "--target", "t", "--build-id", "b", "-o", database});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(database), "old\n");
  EXPECT_EQ(files(), std::vector<std::string>{"calibration.json"});

  // ... and is replaced whole, with its permissions, when it succeeds.
  run = run_tool(
      {"calibrate", "--target", "vessa21", "--build-id", "example", "-o", database, example});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // The target, build and report are those of the golden case that prints to standard output, so
  // writing through -o has to give the same bytes.
  EXPECT_EQ(read_file(database), read_file(std::string(VESSA_GOLDEN_DIR) + "/calibration.json"));
  EXPECT_EQ(files(), std::vector<std::string>{"calibration.json"});
  struct stat status {};
  // The path is looked up again after the replacement, so the mode read here belongs to the new
  // file.
  ASSERT_EQ(::stat(database.c_str(), &status), 0);
  // The mask drops the bits for the file's type, which st_mode holds along with the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // A file in a directory that does not exist cannot be written.
  run = run_tool({"query", "-o", directory + "/missing/out.txt", example});
  // Output that can't be written gives status 1, not 2, because the command line and the report
  // are both in order.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot create a temporary file for"), std::string::npos) << run.err;
}

// The two arguments differ as text but lead to one file, so comparing the paths as they were typed
// wouldn't find the repetition.
TEST(Commands, CalibrationReadsAFileNamedTwiceOnce) {
  const std::string directory = scratch_directory();
  const std::string example = example_report();
  const std::string link = directory + "/link.json";
  std::filesystem::create_symlink(example, link);
  // The order matters: the example comes first and is the one read, and the link, named second, is
  // the one the warning reports as skipped.
  const ToolRun run =
      run_tool({"calibrate", "--target", "vessa21", "--build-id", "example", example, link});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "vessa-profile: warning: calibrate: " + link + " is the same file as " +
                         example + "; it is read once\n");
  // This golden file comes from a run that names the example once, so equality shows that the
  // second name adds nothing to the measurements.
  EXPECT_EQ(run.out, read_file(std::string(VESSA_GOLDEN_DIR) + "/calibration.json"));
}

// By default an unknown member costs a warning and the run goes on; with --strict the same file is
// refused with status 2. The last part checks that the number of warnings stays bounded when the
// unknown names are many.
TEST(Commands, UnknownMembersAreWarnedAboutOnceOrRefusedWhenStrict) {
  const std::string directory = scratch_directory();
  const std::string path = directory + "/run.json";
  write_file(path,
             "{\"clock_hz\": 10, \"tiles\": [{\"physical_tile\": 0, \"samples\": [\n"
             "{\"start_cycle\": 0, \"end_cycle\": 4, \"step\": {\"kind\": \"compute\", "
             "\"kernal\": \"gemm\"}},\n"
             "{\"start_cycle\": 4, \"end_cycle\": 6, \"step\": {\"kind\": \"compute\", "
             "\"kernal\": \"gemm\"}}]}]}\n");
  const ToolRun run = run_tool({"query", "--format", "csv", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "vessa-profile: warning: " + path +
                         ": unknown member \"kernal\" ignored, 2 times (first at "
                         "tiles[0].samples[0].step.kernal); --strict refuses it\n");
  // Because the misspelt member is ignored, the samples have no kernel and are grouped under this
  // label. The warning is what tells the user why.
  EXPECT_NE(run.out.find("(no kernel)"), std::string::npos) << run.out;
  const ToolRun strict = run_tool({"query", "--strict", path});
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(strict.err,
            "vessa-profile: " + path + ":2:64: tiles[0].samples[0].step.kernal: unknown member\n");

  // Many distinct names: the first few are named, the rest counted.
  std::string many = "{\"clock_hz\": 10, \"tiles\": []";
  // Every name is different, from extra0 to extra1233, so they can't be merged into one warning
  // with a count. The leading comma is right for each because "tiles" always comes before.
  for (int i = 0; i < 1234; ++i) many += ",\"extra" + std::to_string(i) + "\": 0";
  write_file(path, many + "}\n");
  const ToolRun listed = run_tool({"query", "--format", "csv", path});
  EXPECT_EQ(listed.status, 0);
  // Ten names get a line each and one more line sums up the rest: 1234 - 10 = 1224, the number
  // expected in the last line.
  EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 11) << listed.err;
  EXPECT_TRUE(listed.err.ends_with("vessa-profile: warning: " + path +
                                   ": and 1,224 more unknown members ignored\n"))
      << listed.err;
}

TEST(Commands, CompressedReportsAreWrittenAndReadByTheirNames) {
  const std::string directory = scratch_directory();
  // The fixed seed and shape make each call of `generate` describe the same report, without which
  // the answers below couldn't be compared.
  const std::vector<std::string> shape = {"--tiles", "6", "--samples", "300", "--seed", "4"};
  // The three runs differ in nothing but the file's name, so its ending alone decides how the
  // output is compressed.
  const auto generate = [&](const std::string& name) {
    std::vector<std::string> arguments = {"generate", "-o", directory + "/" + name};
    arguments.insert(arguments.end(), shape.begin(), shape.end());
    return run_tool(arguments);
  };
  // The plain file is the reference for both the size and the answer, so nothing after this would
  // mean anything if it were not written.
  ASSERT_EQ(generate("run.json").status, 0);
  const std::string plain = read_file(directory + "/run.json");
  const std::string answer = run_tool({"query", directory + "/run.json"}).out;
  for (const char* name : {"run.json.gz", "run.json.zst"}) {
    SCOPED_TRACE(name);
    const std::string path = directory + "/" + name;
    ASSERT_EQ(generate(name).status, 0);
    const std::string compressed = read_file(path);
    // A plain file written under a compressed name would fail here, even if the reader coped with
    // it. Less than a quarter of the plain size is a loose bound, so small changes in the
    // compressor don't matter.
    EXPECT_LT(compressed.size(), plain.size() / 4);
    const ToolRun query = run_tool({"query", path});
    EXPECT_EQ(query.status, 0) << query.err;
    // The answer must not contain the report's path, since the three files have different names
    // and still have to give equal output.
    EXPECT_EQ(query.out, answer);
    // Without a name to go by, on standard input, the first bytes tell the compression.
    const ToolRun piped = run_tool({"query", "-"}, compressed);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, answer);
  }
}

TEST(Commands, HelpShowsExamplesAndVersionNamesTheTool) {
  for (const char* command : {"query", "samples", "calibrate", "generate"}) {
    SCOPED_TRACE(command);
    const ToolRun run = run_tool({command, "--help"});
    EXPECT_EQ(run.status, 0);
    // The first example has to follow its heading directly and start with the command itself, so
    // the help of one command can't open with an example of another.
    EXPECT_NE(run.out.find("Examples:\n  vessa-profile " + std::string(command)), std::string::npos)
        << run.out;
    const ToolRun help = run_tool({"help", command});
    EXPECT_EQ(help.status, 0);
    // The two ways of asking for help must print the same text, both on standard output and with
    // status 0.
    EXPECT_EQ(help.out, run.out);
    const ToolRun version = run_tool({command, "--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The version number itself is left open and needs no change here at a release.
    EXPECT_EQ(version.out.rfind("vessa-profile ", 0), 0u) << version.out;
  }
  const ToolRun help = run_tool({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, run_tool({"--help"}).out);
  // The two spaces before the name and the one after it match an entry in the list of commands
  // rather than the word inside a sentence.
  EXPECT_NE(help.out.find("  samples "), std::string::npos) << help.out;
  const ToolRun version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vessa-profile ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace vessa_cli_test
