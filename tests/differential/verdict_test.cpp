// Verdicts on generated runs: repeated runs of one program must not read as a regression, and a
// kernel made slower must, whatever the noise seed. The statistics are not tuned to these runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "realistic.hpp"
#include "vessa_profile/compare.hpp"

namespace {

using vessa_profile::GroupComparison;
using vessa_profile::Presence;
using vessa_profile::Verdict;

// One run of a small program: the same program and tile speeds for every noise seed.
vessa_package::ProfileReport run(std::uint64_t noise_seed) {
  vessa_generator::RealisticShape shape;
  shape.tiles = 64;
  shape.samples_per_tile = 500;
  shape.kernels = 12;
  shape.phases = 8;
  shape.epochs = 2;
  shape.seed = 7;
  shape.noise_seed = noise_seed;
  return vessa_generator::realistic_report(shape);
}

// Multiplies the length of every sample on the first `tiles` tiles whose kernel is `kernel` (every
// sample for an empty kernel) by `factor`, keeping each start.
void scale(vessa_package::ProfileReport& report, std::string_view kernel, double factor,
           std::size_t tiles) {
  for (std::size_t t = 0; t < tiles && t < report.tiles.size(); ++t) {
    for (auto& sample : report.tiles[t].samples) {
      if (!kernel.empty() && sample.step.kernel != kernel) continue;
      const std::uint32_t length = sample.end_cycle - sample.start_cycle;
      sample.end_cycle =
          sample.start_cycle + static_cast<std::uint32_t>(std::lround(length * factor));
    }
  }
}

const GroupComparison* row_named(const vessa_profile::ReportComparison& comparison,
                                 std::string_view name) {
  for (const auto& row : comparison.groups) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The matched kernel with the most samples on the base side.
std::string busiest_kernel(const vessa_profile::ReportComparison& comparison) {
  std::string name;
  std::uint64_t most = 0;
  for (const auto& row : comparison.groups) {
    if (row.presence != Presence::Both || row.name == "(no kernel)") continue;
    if (row.sample_count.base > most) {
      most = row.sample_count.base;
      name = row.name;
    }
  }
  return name;
}

// Two runs of pair `pair` from noise seed `first` on, the busiest kernel of the base made
// `factor` times longer on the first `share` of the tiles of the new run.
struct SlowedPair {
  vessa_package::ProfileReport base;
  vessa_package::ProfileReport current;
  std::string kernel;
};

SlowedPair slowed_pair(std::uint64_t first, int pair, double factor, double share) {
  SlowedPair out{run(first + 2 * static_cast<std::uint64_t>(pair)),
                 run(first + 1 + 2 * static_cast<std::uint64_t>(pair)),
                 {}};
  out.kernel = busiest_kernel(vessa_profile::compare_report_samples(out.base, out.base, {}));
  const auto tiles =
      static_cast<std::size_t>(static_cast<double>(out.current.tiles.size()) * share);
  scale(out.current, out.kernel, factor, tiles);
  return out;
}

// Repeated runs, each moved as a whole by up to 2 % either way (run-to-run noise moves every
// sample of a run at once). 40 pairs keep the test within about two seconds on one core; the
// verdicts were checked on 100 pairs as well.
TEST(Verdicts, RepeatedRunsNeverFailTheGate) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> factor(0.98, 1.02);
  constexpr int pairs = 40;
  for (int pair = 0; pair < pairs; ++pair) {
    auto base = run(1000 + 2 * static_cast<std::uint64_t>(pair));
    auto current = run(1001 + 2 * static_cast<std::uint64_t>(pair));
    scale(base, "", factor(random), base.tiles.size());
    scale(current, "", factor(random), current.tiles.size());
    const auto comparison = vessa_profile::compare_report_samples(base, current, {});
    ASSERT_TRUE(comparison.tested.has_value());
    EXPECT_GT(comparison.tested->tested_rows, 5U);
    EXPECT_EQ(vessa_profile::regressions(comparison, 5.0), std::vector<std::size_t>{})
        << "pair " << pair;
  }
}

TEST(Verdicts, KernelTenPercentSlowerOnMostTilesIsSlowerInEverySeed) {
  constexpr int seeds = 12;
  int others_slower = 0;
  for (int seed = 0; seed < seeds; ++seed) {
    const auto [base, current, kernel] = slowed_pair(2000, seed, 1.10, 0.75);
    const auto comparison = vessa_profile::compare_report_samples(base, current, {});
    const auto* slowed = row_named(comparison, kernel);
    ASSERT_NE(slowed, nullptr);
    ASSERT_TRUE(slowed->test.has_value());
    EXPECT_EQ(slowed->test->verdict, Verdict::Slower) << "seed " << seed;
    EXPECT_LE(slowed->test->adjusted_p, comparison.tested->alpha);
    for (const auto& row : comparison.groups) {
      if (&row != slowed && row.test && row.test->verdict == Verdict::Slower) ++others_slower;
    }
  }
  EXPECT_LE(others_slower, 3);
}

TEST(Verdicts, SmallChangeIsSlowerBelowItsSizeAndNeverFaster) {
  constexpr int seeds = 12;
  int slower = 0;
  for (int seed = 0; seed < seeds; ++seed) {
    const auto [base, current, kernel] = slowed_pair(3000, seed, 1.03, 1.0);
    const auto tight = vessa_profile::compare_report_samples(base, current, {}, {}, {}, 0.02);
    const auto* row = row_named(tight, kernel);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->test && row->test->verdict);
    EXPECT_TRUE(*row->test->verdict == Verdict::Slower || *row->test->verdict == Verdict::Unknown)
        << "seed " << seed;
    slower += *row->test->verdict == Verdict::Slower ? 1 : 0;
    const auto loose = vessa_profile::compare_report_samples(base, current, {});
    const auto* same = row_named(loose, kernel);
    ASSERT_TRUE(same != nullptr && same->test && same->test->verdict);
    EXPECT_TRUE(*same->test->verdict == Verdict::Same || *same->test->verdict == Verdict::Unknown)
        << "seed " << seed;
  }
  EXPECT_GT(slower, seeds / 2);
}

}  // namespace
