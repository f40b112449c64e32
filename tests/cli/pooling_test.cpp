// Calibrate's pooling and the ledger that calibrate and merge share: reports pooled in the order
// given, each counted once, never across clocks, whether read here, side by side or in children,
// and a child that fails is told apart from a report that cannot be read.
#include "pooling.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "realistic.hpp"
#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace vessa_cli {
namespace {

using vessa_cli_test::scratch_directory;
using vessa_cli_test::write_file;
using vessa_profile::ReportDigest;

TEST(PoolLedger, CountsEachReportOnceAndNamesItsFirstFile) {
  PoolLedger ledger;
  const ReportDigest one{1, 1};
  const ReportDigest two{2, 2};
  const ReportDigest three{3, 3};
  const struct {
    const char* name;
    std::vector<ReportDigest> reports;
    Admission admission;
    std::string_view earlier;
  } files[] = {
      {"a.json", {one}, Admission::Pool, ""},
      {"b.json", {two}, Admission::Pool, ""},
      {"copy-of-b.json", {two}, Admission::Repeated, "b.json"},
      {"both.vcal", {one, two}, Admission::Repeated, "a.json"},
      {"some-new.vcal", {two, three}, Admission::Overlapping, ""},
      {"c.json", {three}, Admission::Pool, ""},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const Admitted admitted = admit(ledger, file.name, 1'000, file.reports);
    EXPECT_EQ(admitted.admission, file.admission);
    EXPECT_EQ(admitted.earlier, file.earlier);
  }
  EXPECT_FALSE(ledger.clocks_differ);
  EXPECT_EQ(ledger.pooled.size(), 3U);
  EXPECT_EQ(ledger.clocks.size(), std::size(files));
}

TEST(PoolLedger, DifferingClocksPoolNothingMoreAndNameEachClockWithItsFirstFile) {
  PoolLedger ledger;
  EXPECT_EQ(admit(ledger, "a.json", 1'500'000'000, {{ReportDigest{1, 1}}}).admission,
            Admission::Pool);
  EXPECT_EQ(admit(ledger, "slow.json", 5, {{ReportDigest{2, 2}}}).admission,
            Admission::ClocksDiffer);
  // Once the clocks differ, a file at the first clock is not pooled either: the pool is refused.
  EXPECT_EQ(admit(ledger, "b.json", 1'500'000'000, {{ReportDigest{3, 3}}}).admission,
            Admission::ClocksDiffer);
  EXPECT_TRUE(ledger.clocks_differ);
  EXPECT_EQ(ledger.pooled.size(), 1U);
  EXPECT_EQ(clock_mismatch(ledger),
            "profile clock frequencies differ: a.json (and 1 more) at 1,500,000,000 Hz, "
            "slow.json at 5 Hz");
}

TEST(DistinctFiles, ReadsAFileOnceUnderAnyName) {
  const std::string directory = scratch_directory();
  const std::string a = directory + "/a.json";
  write_file(a, "{}");
  std::filesystem::create_symlink(a, directory + "/link.json");
  const auto files = distinct_files("merge", {a, directory + "/missing.json", a,
                                              directory + "/link.json", directory + "/./a.json"});
  // A file that cannot be looked at is kept, for its reading to say why.
  EXPECT_EQ(files.paths, (std::vector<std::string>{a, directory + "/missing.json"}));
  EXPECT_EQ(
      files.warnings,
      (std::vector<std::string>{
          "merge: " + a + " is named twice; it is read once",
          "merge: " + directory + "/link.json is the same file as " + a + "; it is read once",
          "merge: " + directory + "/./a.json is the same file as " + a + "; it is read once"}));
}

// Small generated runs of one build in a fresh directory, and what pooling them gives.
struct Runs {
  std::string directory = scratch_directory();
  std::vector<vessa_package::ProfileReport> reports;

  // The path of a new report of `seed` at `clock_hz`.
  std::string add(std::uint64_t seed, std::uint64_t clock_hz = 1'850'000'000) {
    reports.push_back(vessa_generator::realistic_report({.tiles = 3,
                                                         .samples_per_tile = 40,
                                                         .kernels = 4,
                                                         .phases = 3,
                                                         .epochs = 1,
                                                         .clock_hz = clock_hz,
                                                         .seed = seed}));
    const std::string path =
        directory + "/run-" + std::to_string(seed) + "-" + std::to_string(clock_hz) + ".json";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(file != nullptr && vessa_io::write_report_json(file, reports.back()));
    if (file != nullptr) std::fclose(file);
    return path;
  }

  // The partial of the reports added, in order, each once.
  [[nodiscard]] vessa_profile::PartialCalibration partial() const {
    vessa_profile::PartialCalibration partial;
    for (const auto& report : reports)
      static_cast<void>(vessa_profile::add_report(partial, report));
    return partial;
  }

  // A shell script that stands in for the child program.
  [[nodiscard]] std::string script(const std::string& name, const std::string& body) const {
    const std::string path = directory + "/" + name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

// The ways pool_reports reads several reports: here one at a time, side by side on threads, and
// each in a child process that is the tool itself.
std::vector<std::pair<const char*, PoolingOptions>> every_way() {
  PoolingOptions here;
  here.keep_warnings = true;
  here.child_bytes = UINTMAX_MAX;
  PoolingOptions side_by_side = here;
  side_by_side.jobs = 3;
  PoolingOptions children = here;
  children.child_bytes = 0;
  children.child_program = VESSA_PROFILE_TOOL;
  return {{"here", here}, {"side by side", side_by_side}, {"children", children}};
}

TEST(PoolReports, PoolsInTheOrderGivenAndCountsRepeatedContentOnce) {
  Runs runs;
  const std::string a = runs.add(1);
  const std::string b = runs.add(2);
  const std::string c = runs.add(3);
  const std::string a_copy = runs.directory + "/a-copy.json";
  std::filesystem::copy_file(a, a_copy);
  const auto expected = runs.partial();
  for (const auto& [way, options] : every_way()) {
    SCOPED_TRACE(way);
    const auto pooled = pool_reports(std::vector{a, b, a_copy, c}, options);
    ASSERT_EQ(pooled.failure.status, 0) << pooled.failure.message;
    EXPECT_EQ(pooled.partial, expected);
    EXPECT_EQ(pooled.warnings,
              std::vector<std::string>{"calibrate: " + a_copy + " has the same content as " + a +
                                       "; it is counted once"});
    ASSERT_EQ(pooled.ledger.clocks.size(), 4U);
    EXPECT_EQ(pooled.ledger.clocks[2].name, a_copy);
  }
}

TEST(PoolReports, RefusesDifferingClocksAfterReadingEveryReport) {
  Runs runs;
  const std::string a = runs.add(1);
  const std::string slow = runs.add(2, 5);
  const std::string b = runs.add(3);
  for (const auto& [way, options] : every_way()) {
    SCOPED_TRACE(way);
    const auto pooled = pool_reports(std::vector{a, slow, b}, options);
    EXPECT_EQ(pooled.failure.status, 0) << pooled.failure.message;
    EXPECT_TRUE(pooled.ledger.clocks_differ);
    EXPECT_EQ(pooled.partial, vessa_profile::PartialCalibration{});
    EXPECT_EQ(clock_mismatch(pooled.ledger), "profile clock frequencies differ: " + a +
                                                 " (and 1 more) at 1,850,000,000 Hz, " + slow +
                                                 " at 5 Hz");
  }
}

TEST(PoolReports, StopsAtTheFirstReportThatCannotBeRead) {
  Runs runs;
  const std::string a = runs.add(1);
  const std::string missing = runs.directory + "/missing.json";
  for (const auto& [way, options] : every_way()) {
    SCOPED_TRACE(way);
    // The reading has said why on standard error already: the pooling adds no message.
    const auto pooled = pool_reports(std::vector{a, missing, a}, options);
    EXPECT_EQ(pooled.failure.status, 2);
    EXPECT_EQ(pooled.failure.message, "");
    EXPECT_EQ(pooled.ledger.clocks.size(), 1U);
  }
}

TEST(PoolReports, AChildThatFailsEndsThePoolingWithWhatWentWrong) {
  Runs runs;
  const std::string a = runs.add(1);
  const std::string b = runs.add(2);
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string message;
  } children[] = {
      // A child that exits non-zero has said why itself.
      {"exits", "exit 3", 3, ""},
      {"killed", "kill -KILL $$", 1, "calibrate: reading " + a + " ended with signal 9 (Killed)"},
      {"garbage", "echo not a partial", 1, "calibrate: reading " + a + " gave back no calibration"},
      {"silent", "exit 0", 1, "calibrate: reading " + a + " gave back no calibration"},
  };
  for (const auto& child : children) {
    SCOPED_TRACE(child.name);
    PoolingOptions options;
    options.child_bytes = 0;
    options.child_program = runs.script(child.name, child.body);
    const auto pooled = pool_reports(std::vector{a, b}, options);
    EXPECT_EQ(pooled.failure.status, child.status);
    EXPECT_EQ(pooled.failure.message, child.message);
    EXPECT_EQ(pooled.partial, vessa_profile::PartialCalibration{});
  }
}

}  // namespace
}  // namespace vessa_cli
