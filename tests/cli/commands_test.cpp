// The tool's commands run on the example report, compared with the golden outputs in
// tests/cli/golden, and the ways a command fails. Run with VESSA_UPDATE_GOLDEN=1 to rewrite the
// golden files from the tool's current output (then review the difference).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace vessa_cli_test {
namespace {

[[nodiscard]] bool updating_golden() {
  const char* update = std::getenv("VESSA_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

TEST(Commands, MatchGoldenOutputs) {
  const std::string example = example_report();
  const std::string example_text = read_file(example);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Fed on standard input.
    std::string input;
    const char* golden;
  };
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
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments, test.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string golden = std::string(VESSA_GOLDEN_DIR) + "/" + test.golden;
    if (updating_golden()) {
      write_file(golden, run.out);
    } else {
      EXPECT_EQ(run.out, read_file(golden));
    }
  }
}

TEST(Commands, FailWithStatusAndMessageOnly) {
  const std::string directory = scratch_directory();
  const std::string example = example_report();
  // The example with another clock: calibrating it together with the example must fail.
  std::string other_clock = read_file(example);
  const std::string clock = "\"clock_hz\": 1500000000";
  other_clock.replace(other_clock.find(clock), clock.size(), "\"clock_hz\": 1000000000");
  const std::string other = directory + "/other-clock.json";
  write_file(other, other_clock);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    // The whole of standard error; empty: any message will do.
    std::string err;
  };
  const Case cases[] = {
      {"calibration without reports",
       {"calibrate", "--target", "t", "--build-id", "b"},
       1,
       "vessa-profile: at least one profile is required\n"},
      {"calibration across clocks",
       {"calibrate", "--target", "t", "--build-id", "b", example, other},
       1,
       "vessa-profile: profile clock frequencies differ\n"},
      {"reversed tile range",
       {"query", "--tile", "3-1", example},
       2,
       "vessa-profile: query: --tile: \"3-1\" is not a tile number or range\n"},
      {"phase above 32 bits",
       {"query", "--phase", "4294967296", example},
       2,
       "vessa-profile: query: --phase: \"4294967296\" is not a phase number or range\n"},
      {"negative limit",
       {"query", "--limit", "-1", example},
       2,
       "vessa-profile: query: --limit: \"-1\" is not an unsigned decimal number of at most "
       "18446744073709551615\n"},
      {"hexadecimal instant",
       {"query", "--at", "0x10", example},
       2,
       "vessa-profile: query: --at: \"0x10\" is not an unsigned decimal number of at most "
       "18446744073709551615\n"},
      {"generate with a word for a count",
       {"generate", "--tiles", "four", "--samples", "3"},
       2,
       "vessa-profile: generate: --tiles: \"four\" is not an unsigned decimal number of at most "
       "4294967295\n"},
      {"unknown kind option value", {"query", "--kind", "compute2", example}, 2, ""},
      {"unknown option", {"query", "--colour", example}, 2, ""},
      {"missing target", {"calibrate", "--build-id", "b", example}, 2, ""},
      {"no command", {}, 2, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.out, "");
    if (test.err.empty()) {
      EXPECT_NE(run.err, "");
    } else {
      EXPECT_EQ(run.err, test.err);
    }
  }
}

TEST(Commands, OutputFileIsReplacedOnlyWhenComplete) {
  const std::string directory = scratch_directory();
  const std::string example = example_report();
  const std::string database = directory + "/calibration.json";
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
  ASSERT_EQ(::chmod(database.c_str(), 0640), 0);
  ToolRun run = run_tool({"calibrate", "--target", "t", "--build-id", "b", "-o", database});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(database), "old\n");
  EXPECT_EQ(files(), std::vector<std::string>{"calibration.json"});

  // ... and is replaced whole, with its permissions, when it succeeds.
  run = run_tool(
      {"calibrate", "--target", "vessa21", "--build-id", "example", "-o", database, example});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(database), read_file(std::string(VESSA_GOLDEN_DIR) + "/calibration.json"));
  EXPECT_EQ(files(), std::vector<std::string>{"calibration.json"});
  struct stat status {};
  ASSERT_EQ(::stat(database.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // A file in a directory that does not exist cannot be written.
  run = run_tool({"query", "-o", directory + "/missing/out.txt", example});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot create a temporary file for"), std::string::npos) << run.err;
}

TEST(Commands, HelpShowsExamplesAndVersionNamesTheTool) {
  for (const char* command : {"query", "calibrate", "generate"}) {
    SCOPED_TRACE(command);
    const ToolRun run = run_tool({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Examples:\n  vessa-profile " + std::string(command)), std::string::npos)
        << run.out;
  }
  const ToolRun version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vessa-profile ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace vessa_cli_test
