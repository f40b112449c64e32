// Calibrating many runs: reports read one at a time or side by side, partial calibrations written
// and merged, each giving the database that calibrate gives for all the reports at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "realistic.hpp"
#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace vessa_cli_test {
namespace {

// Three generated runs of one build, one of them compressed, and a copy of the first under
// another name.
struct Runs {
  // Stays the first member: the paths below are built from it, and members are initialized in the
  // order of their declaration.
  std::string directory = scratch_directory();
  std::string a = directory + "/a.json";
  std::string b = directory + "/b.json";
  std::string c = directory + "/c.json.zst";
  std::string a_copy = directory + "/a-copy.json";

  // The runs differ only in their seeds, 1 for a, 2 for b and 3 for c. Failures are recorded with
  // EXPECT, since a constructor cannot use the ASSERT macros, which return from the function.
  Runs() {
    std::uint64_t seed = 1;
    for (const std::string& path : {a, b, c}) {
      const ToolRun run = run_tool({"generate", "--tiles", "6", "--samples", "150", "--seed",
                                    std::to_string(seed++), "-o", path});
      EXPECT_EQ(run.status, 0) << run.err;
    }
    // Copied byte for byte once a exists, so that only the name tells the two apart.
    write_file(a_copy, read_file(a));
  }
};

// What `run` gives with the environment variable `name` set to `value` (unset when empty).
template <typename Run>
ToolRun with_environment(const char* name, const std::string& value, Run run) {
  // The variable is changed in the test process itself, so `run` has to start the tool and wait
  // for it before it returns.
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
  // The result is kept so that the variable can be removed before returning. It ends up unset
  // whatever it was before, and later runs do not see the value.
  ToolRun result = run();
  ::unsetenv(name);
  return result;
}

// Puts the command and fixed labels before `arguments`, which may hold further options as well as
// files. With the labels the same everywhere, the outputs of two calls can be compared directly.
ToolRun calibrate(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"calibrate", "--target", "t", "--build-id", "b"});
  return run_tool(arguments);
}

TEST(Partials, MergedPartialsAndSideBySideReadsGiveTheCalibration) {
  const Runs runs;
  // The reference for the rest of the test: all three reports read in one plain run, without a
  // warning.
  const ToolRun whole = calibrate({runs.a, runs.b, runs.c});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");

  // Partials of any grouping, plain and compressed, merge into the same database; a merged
  // partial is the partial of all the reports.
  const std::string first = runs.directory + "/first.vcal";
  const std::string rest = runs.directory + "/rest.vcal.zst";
  const std::string all = runs.directory + "/all.vcal";
  const std::string merged = runs.directory + "/merged.vcal";
  EXPECT_EQ(run_tool({"calibrate", "--partial", "-o", first, runs.a}).status, 0);
  // The reports go in against their usual order, c before b, and into a compressed partial.
  EXPECT_EQ(run_tool({"calibrate", "--partial", "-o", rest, runs.c, runs.b}).status, 0);
  EXPECT_EQ(run_tool({"calibrate", "--partial", "-o", all, runs.b, runs.a, runs.c}).status, 0);
  EXPECT_EQ(run_tool({"merge", "--partial", "-o", merged, rest, first}).status, 0);
  // Compared byte for byte: {c, b} merged with {a} must equal the partial made from b, a, c. A
  // partial therefore may not depend on the order or the grouping in which its reports came.
  EXPECT_EQ(read_file(merged), read_file(all));
  // Here the partials come in the other order, first before rest, and the result is a database on
  // standard output instead of a partial.
  const ToolRun from_parts = run_tool({"merge", "--target", "t", "--build-id", "b", first, rest});
  EXPECT_EQ(from_parts.status, 0) << from_parts.err;
  EXPECT_EQ(from_parts.out, whole.out);

  // Reports read side by side are pooled, warned about and refused as one at a time.
  for (const std::vector<std::string>& files :
       {std::vector{runs.a, runs.b, runs.c}, std::vector{runs.a, runs.a_copy, runs.b, runs.c},
        std::vector{runs.a, runs.b, runs.directory + "/absent.json", runs.c}}) {
    auto one = files;
    auto two = files;
    // The option goes before the files, and calibrate() then puts the command and its labels
    // before both.
    two.insert(two.begin(), {"-j", "2"});
    const ToolRun in_order = calibrate(one);
    const ToolRun side_by_side = calibrate(two);
    // The three lists cover a plain success, a warning about the copy and a refusal for the absent
    // file. Comparing standard error too means that messages must follow the order of the inputs,
    // not the order in which the reads finish.
    EXPECT_EQ(side_by_side.status, in_order.status);
    EXPECT_EQ(side_by_side.out, in_order.out);
    EXPECT_EQ(side_by_side.err, in_order.err);
  }
}

// A report whose content came before under another name counts once, as a file named twice does.
TEST(Partials, SameContentUnderTwoNamesCountsOnce) {
  const Runs runs;
  const ToolRun once = calibrate({runs.a, runs.b});
  // The copy comes last, with b in between, so a repeat has to be found among all the reports
  // before it and not just the previous one.
  const ToolRun twice = calibrate({runs.a, runs.b, runs.a_copy});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, once.out);
  EXPECT_EQ(twice.err, "vessa-profile: warning: calibrate: " + runs.a_copy +
                           " has the same content as " + runs.a + "; it is counted once\n");

  // A partial whose reports were all merged before counts once too.
  const std::string ab = runs.directory + "/ab.vcal";
  // Made from the copy, so this partial shares its content with a report in ab but not the name of
  // the file it was read from.
  const std::string a = runs.directory + "/a.vcal";
  EXPECT_EQ(run_tool({"calibrate", "--partial", "-o", ab, runs.a, runs.b}).status, 0);
  EXPECT_EQ(run_tool({"calibrate", "--partial", "-o", a, runs.a_copy}).status, 0);
  // The order matters: everything in a is already in ab. A partial that shares some reports with
  // those before it but holds others is refused, as FailuresWithStatusAndMessage checks.
  const ToolRun merged = run_tool({"merge", "--target", "t", "--build-id", "b", ab, a});
  EXPECT_EQ(merged.status, 0);
  EXPECT_EQ(merged.out, once.out);
  EXPECT_EQ(merged.err, "vessa-profile: warning: merge: every report of " + a +
                            " is merged already; it is counted once\n");
}

// Reports of 100,000 samples and more have their digest and partial made on two threads, and the
// partial before them merged meanwhile.
TEST(Partials, LargeReportsGiveTheLibrarysCalibration) {
  const std::string directory = scratch_directory();
  std::vector<vessa_package::ProfileReport> expected;
  std::vector<std::string> large;
  for (const std::uint64_t seed : {1U, 2U}) {
    // 64 tiles of 1600 samples are 102,400 samples, just over the 100,000 above. The same shape
    // and seed are given to the library here and to the tool below, so both must produce the same
    // report; change the numbers in both places.
    vessa_generator::RealisticShape shape;
    shape.tiles = 64;
    shape.samples_per_tile = 1600;
    shape.seed = seed;
    expected.push_back(vessa_generator::realistic_report(shape));
    large.push_back(directory + "/large-" + std::to_string(seed) + ".json");
    const ToolRun run = run_tool({"generate", "--tiles", "64", "--samples", "1600", "--seed",
                                  std::to_string(seed), "-o", large.back()});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string copy = directory + "/large-copy.json";
  write_file(copy, read_file(large[0]));

  // The library gets the two distinct reports and the labels that calibrate() uses. The copy is
  // left out, because the tool is expected to count it once.
  const auto database = vessa_profile::calibrate_profiles(std::span(expected), "t", "b");
  ASSERT_TRUE(std::holds_alternative<vessa_profile::CalibrationDatabase>(database));
  const std::string json =
      vessa_io::calibration_json(std::get<vessa_profile::CalibrationDatabase>(database));
  // With -j 1, in this process and in child processes, which only larger files get by default.
  for (const char* child_bytes : {"", "0"}) {
    // An empty value leaves the variable unset and so tests the default, while "0" sends reports
    // of every size to child processes. With one and two jobs that makes four runs, all held to
    // the same database and the same single warning.
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", child processes from " + child_bytes);
      const ToolRun run = with_environment("VESSA_PROFILE_CHILD_BYTES", child_bytes, [&] {
        return calibrate({"-j", jobs, large[0], large[1], copy});
      });
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, json);
      EXPECT_EQ(run.err, "vessa-profile: warning: calibrate: " + copy +
                             " has the same content as " + large[0] + "; it is counted once\n");
    }
  }
}

TEST(Partials, FailuresWithStatusAndMessage) {
  const Runs runs;
  const std::string& d = runs.directory;
  // The first run at another clock.
  std::string other_clock = read_file(runs.a);
  // Has to match the generated text exactly, spacing included. The ASSERT stops the test if it
  // does not, since replace() throws when given npos as its position.
  const std::string clock = "\"clock_hz\": 1850000000";
  ASSERT_NE(other_clock.find(clock), std::string::npos);
  other_clock.replace(other_clock.find(clock), clock.size(), "\"clock_hz\": 1000000000");
  write_file(d + "/slow.json", other_clock);
  // The partials ab and bc have b in common and each holds one more report, which the case of
  // partly shared reports needs. The slow partial differs in its clock.
  for (const auto& [name, files] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/a.vcal", {runs.a}},
           {"/ab.vcal", {runs.a, runs.b}},
           {"/bc.vcal", {runs.b, runs.c}},
           {"/slow.vcal", {d + "/slow.json"}}}) {
    std::vector<std::string> arguments{"calibrate", "--partial", "-o", d + name};
    arguments.insert(arguments.end(), files.begin(), files.end());
    ASSERT_EQ(run_tool(arguments).status, 0) << name;
  }
  std::string damaged = read_file(d + "/ab.vcal");
  // Flips the lowest bit of the middle byte and keeps the length, so the expected message can
  // place the checksum at the size less 4, the start of the last four bytes.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  write_file(d + "/damaged.vcal", damaged);

  const std::vector<std::string> merge{"merge", "--target", "t", "--build-id", "b"};
  // Takes the list by value and puts the command and labels before it. An empty list gives the
  // bare command, which is the case without partials.
  const auto merging = [&](std::vector<std::string> files) {
    files.insert(files.begin(), merge.begin(), merge.end());
    return files;
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    // The whole of standard error after "vessa-profile: ".
    std::string err;
  };
  // Status 2 goes with an input that cannot be read or options that do not fit, status 1 with
  // readable inputs that cannot be pooled or with no inputs at all. The clock messages name the
  // first file at each clock and count the others: with the slow report between a and b, a stands
  // for both, "and 1 more".
  const Case cases[] = {
      {"reports at two clocks, side by side",
       {"calibrate", "--target", "t", "--build-id", "b", "-j", "2", runs.a, d + "/slow.json",
        runs.b},
       1,
       "profile clock frequencies differ: " + runs.a + " (and 1 more) at 1,850,000,000 Hz, " + d +
           "/slow.json at 1,000,000,000 Hz"},
      {"reports at two clocks, one at a time",
       {"calibrate", "--target", "t", "--build-id", "b", runs.a, d + "/slow.json", runs.b},
       1,
       "profile clock frequencies differ: " + runs.a + " (and 1 more) at 1,850,000,000 Hz, " + d +
           "/slow.json at 1,000,000,000 Hz"},
      {"a report that cannot be opened, among others",
       {"calibrate", "--target", "t", "--build-id", "b", runs.a, d + "/missing.json", runs.b},
       2,
       d + "/missing.json: cannot open: No such file or directory\n"},
      {"a report with a member the format lacks, --strict, among others",
       {"calibrate", "--target", "t", "--build-id", "b", "--strict", runs.a, d + "/extra.json"},
       2,
       d + "/extra.json:1:2: extra: unknown member\n"},
      {"a report that is not one, among others",
       {"calibrate", "--target", "t", "--build-id", "b", runs.a, d + "/broken.json", runs.b},
       2,
       d + "/broken.json:1:27: "},
      {"partials at two clocks", merging({d + "/a.vcal", d + "/slow.vcal", d + "/bc.vcal"}), 1,
       "profile clock frequencies differ: " + d + "/a.vcal (and 1 more) at 1,850,000,000 Hz, " + d +
           "/slow.vcal at 1,000,000,000 Hz"},
      {"partials sharing some reports", merging({d + "/ab.vcal", d + "/bc.vcal"}), 1,
       "merge: " + d +
           "/bc.vcal shares reports with the partials before it, and holds others: a report must "
           "count once; make partials of separate reports"},
      {"no partials", merging({}), 1,
       "merge: at least one profile is required; standard input is read only when named: give - "
       "for it"},
      {"no reports for a partial",
       {"calibrate", "--partial", "-o", d + "/none.vcal"},
       1,
       "calibrate: at least one profile is required; standard input is read only when named: give "
       "- for it"},
      {"a damaged partial", merging({d + "/damaged.vcal"}), 2,
       d + "/damaged.vcal: byte " + std::to_string(damaged.size() - 4) +
           ": the checksum does not match: the content is damaged"},
      {"a report for a partial", merging({runs.a}), 2,
       runs.a + ": byte 0: not a partial calibration but JSON, as a report or a calibration "
                "database is; partials are the binary files that 'calibrate --partial' writes"},
      {"a label for a partial",
       {"calibrate", "--partial", "--target", "t", "-o", d + "/x.vcal", runs.a},
       2,
       "calibrate: --target applies to the database; --partial writes no database"},
      {"merge without a build",
       {"merge", "--target", "t", d + "/a.vcal"},
       2,
       "merge: --build-id is required"},
      {"no jobs",
       {"calibrate", "--target", "t", "--build-id", "b", "-j", "0", runs.a},
       2,
       "calibrate: --jobs: \"0\" is not a decimal number from 1 to 1024"},
  };
  // The closing brace in place of a tile or a bracket is the 27th character, hence the position
  // 1:27 in its case. The table above holds only names, so these files need to exist just before
  // the loop.
  write_file(d + "/broken.json", R"({"clock_hz": 1, "tiles": [})");
  // The new text brings its own opening brace, so the one of b's report is cut off. The unknown
  // member's name then starts at column 2, the position its message gives.
  write_file(d + "/extra.json", R"({"extra": 1, )" + read_file(runs.b).substr(1));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // calibrate reads every report of several in a child process.
    const ToolRun run = with_environment("VESSA_PROFILE_CHILD_BYTES", "0",
                                         [&] { return run_tool(test.arguments); });
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.out, "");
    const std::string expected = "vessa-profile: " + test.err;
    // Only the beginning is compared, so a case may leave the end of a message open, as the one
    // for broken.json does after the position.
    EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
    // Said once, whichever process found it.
    EXPECT_EQ(run.err.find("vessa-profile: ", 1), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vessa_cli_test
