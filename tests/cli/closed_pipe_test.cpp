// Sample listings written into a pipe whose reader has gone, with SIGPIPE ignored as many shells'
// pipelines run it: the CSV writer stops at the first failed write instead of formatting the rest
// for nothing. What it formats is counted by the allocations it makes (the metadata of
// every sample takes one), so this executable counts every operator new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "allocation_count.hpp"
#include "realistic.hpp"
#include "samples_format.hpp"
#include "vessa_io_private/output_file.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_cli {
namespace {

// The allocations made writing the first `count` of `samples` as CSV to standard output, which
// is a pipe whose reading end is closed.
std::size_t allocations_into_closed_pipe(const vessa_package::ProfileReport& report,
                                         std::span<const vessa_profile::MatchedSample> samples,
                                         std::size_t count) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  std::size_t made = 0;
  {
    auto opened = vessa_io::OutputFile::open("-", {});
    auto& output = std::get<vessa_io::OutputFile>(opened);
    const SampleListing listing{&report, samples.first(count), count, "file"};
    const auto columns = all_sample_columns();
    const std::size_t before = vessa_cli_test::allocations_made();
    write_samples_csv(output, listing, columns, true);
    made = vessa_cli_test::allocations_made() - before;
    EXPECT_TRUE(output.commit().has_value());
  }
  std::clearerr(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return made;
}

TEST(ClosedPipe, SampleListingsStopAtTheFirstFailedWrite) {
  ASSERT_NE(std::signal(SIGPIPE, SIG_IGN), SIG_ERR);
  vessa_generator::RealisticShape shape;
  shape.tiles = 8;
  shape.samples_per_tile = 20'000;
  const auto report = vessa_generator::realistic_report(shape);
  std::vector<vessa_profile::MatchedSample> samples;
  for (std::uint64_t t = 0; t < report.tiles.size(); ++t) {
    for (std::uint64_t i = 0; i < report.tiles[t].samples.size(); ++i) {
      samples.push_back({t, i, report.tiles[t].physical_tile, 1, 0, 1});
    }
  }
  // Four times the samples take no more formatting once the first megabyte has failed to go
  // out: each listing stops there.
  const std::size_t quarter = allocations_into_closed_pipe(report, samples, samples.size() / 4);
  const std::size_t all = allocations_into_closed_pipe(report, samples, samples.size());
  EXPECT_GT(quarter, 1000U);
  EXPECT_LT(all, quarter + quarter / 2) << quarter << " against " << all;
}

}  // namespace
}  // namespace vessa_cli
