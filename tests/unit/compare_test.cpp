/*
 * Builds small pairs of reports and calibration databases by hand and checks how their rows are
 * matched, ordered and judged. Reports go through compare_reports, which joins groups by name, and
 * databases through compare_databases, which joins measurements by key. The comparison then goes
 * to regressions or thin_rows, whose results are indices into its row vector, so an expected index
 * depends on the order asked for. The first test pins down figure_change, which the later
 * expectations reuse.
 */
#include "vessa_profile/compare.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationMeasurement;
using vessa_profile::ComparisonOrder;
using vessa_profile::FigureChange;
using vessa_profile::GroupSummary;
using vessa_profile::Presence;
using vessa_profile::QueryReport;

// Work is derived as twice the phase cycles, while the percentiles and the maximum are constants.
// Two groups made here therefore differ in no cycle figure but these two, unless a test overwrites
// a field: group("gemm", 100) has 200 work cycles and group("gemm", 120) has 240.
GroupSummary group(std::string name, std::uint64_t phase_cycles, std::uint64_t samples = 4) {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.phase_cycles = phase_cycles;
  summary.work_cycles = phase_cycles * 2;
  summary.sample_count = samples;
  summary.p50_cycles = 10;
  summary.p95_cycles = 20;
  summary.maximum_cycles = 30;
  return summary;
}

QueryReport answer(std::uint64_t clock_hz, std::vector<GroupSummary> groups) {
  QueryReport report;
  report.clock_hz = clock_hz;
  report.groups = std::move(groups);
  return report;
}

std::vector<std::string> names(const vessa_profile::ReportComparison& comparison) {
  std::vector<std::string> out;
  out.reserve(comparison.groups.size());
  for (const auto& row : comparison.groups) out.push_back(row.name);
  return out;
}

TEST(Compare, FigureChangesAreExactAndZeroBasesHaveNoRatio) {
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  // The ratio is current over base and is empty for a zero base, even for 0 -> 0. The difference
  // is signed and saturates: 0 -> 2^64 - 1 does not fit into 64 signed bits, so it is held at the
  // largest value, and the reverse at the smallest.
  struct Case {
    std::uint64_t base, current;
    std::int64_t difference;
    std::optional<double> ratio;
  };
  for (const Case& c :
       {Case{100, 120, 20, 1.2}, Case{120, 100, -20, 100.0 / 120.0}, Case{0, 0, 0, std::nullopt},
        Case{0, 5, 5, std::nullopt}, Case{5, 0, -5, 0.0}, Case{0, u64_max, i64_max, std::nullopt},
        Case{u64_max, 0, i64_min, 0.0}}) {
    const FigureChange change = vessa_profile::figure_change(c.base, c.current);
    EXPECT_EQ(change.difference, c.difference) << c.base << " -> " << c.current;
    // Exact equality of doubles holds because both sides round the same quotient: 120 / 100 gives
    // the double nearest to 1.2, which is also what the literal is.
    EXPECT_EQ(change.ratio, c.ratio) << c.base << " -> " << c.current;
  }

  // The threshold is exact at its edge, where a ratio in doubles is not: 110 / 100 - 1 > 0.1.
  EXPECT_FALSE(vessa_profile::grew_by_more_than(vessa_profile::figure_change(100, 110), 10));
  EXPECT_TRUE(vessa_profile::grew_by_more_than(vessa_profile::figure_change(100, 111), 10));
  EXPECT_TRUE(vessa_profile::grew_by_more_than(vessa_profile::figure_change(100, 101), 0));
  EXPECT_FALSE(vessa_profile::grew_by_more_than(vessa_profile::figure_change(100, 100), 0));
  // Growth from zero has no percentage, so 0 -> 100 does not count as growth even at a threshold
  // of 0.
  EXPECT_FALSE(vessa_profile::grew_by_more_than(vessa_profile::figure_change(0, 100), 0));
  EXPECT_FALSE(vessa_profile::shrank_by_more_than(vessa_profile::figure_change(100, 90), 10));
  EXPECT_TRUE(vessa_profile::shrank_by_more_than(vessa_profile::figure_change(100, 89), 10));
}

TEST(Compare, ReportsMatchByNameAndListAddedAndRemovedGroups) {
  const auto base = answer(1000, {group("gemm", 100), group("relu", 50), group("old", 10)});
  const auto current = answer(2000, {group("new", 7), group("relu", 40), group("gemm", 120)});
  const auto comparison = vessa_profile::compare_reports(base, current);

  EXPECT_EQ(comparison.base_clock_hz, 1000U);
  EXPECT_EQ(comparison.current_clock_hz, 2000U);
  // gemm grew to 1.2 times its base and relu fell to 0.8, so the matched rows come in that order;
  // the added group follows and the removed one ends the list.
  ASSERT_EQ(names(comparison), (std::vector<std::string>{"gemm", "relu", "new", "old"}));
  const auto& gemm = comparison.groups[0];
  EXPECT_EQ(gemm.presence, Presence::Both);
  EXPECT_EQ(gemm.base, group("gemm", 100));
  EXPECT_EQ(gemm.current, group("gemm", 120));
  EXPECT_EQ(gemm.phase_cycles.difference, 20);
  EXPECT_EQ(gemm.work_cycles.difference, 40);
  EXPECT_EQ(gemm.p95_cycles.ratio, 1.0);

  const auto& added = comparison.groups[2];
  EXPECT_EQ(added.presence, Presence::Added);
  EXPECT_FALSE(added.base);
  // The side without the group counts as 0, so an added row has a difference of 7 and no ratio.
  EXPECT_EQ(added.phase_cycles, vessa_profile::figure_change(0, 7));
  const auto& removed = comparison.groups[3];
  EXPECT_EQ(removed.presence, Presence::Removed);
  EXPECT_FALSE(removed.current);
  EXPECT_EQ(removed.sample_count, vessa_profile::figure_change(4, 0));

  // Both groups grew by more than 10 %, gemm alone; only matched rows are judged.
  EXPECT_EQ(vessa_profile::regressions(comparison, 10), (std::vector<std::size_t>{0}));
  EXPECT_EQ(vessa_profile::regressions(comparison, 20), (std::vector<std::size_t>{}));
}

TEST(Compare, OrderIsByExactRelativeIncreaseThenName) {
  // 3/2 and 300000000000000001/200000000000000000 are one double but not one ratio.
  const auto base = answer(1, {group("b", 2), group("a", 2), group("huge", 200000000000000000),
                               group("zero", 0), group("faster", 10), group("gone", 1)});
  const auto current = answer(1, {group("b", 3), group("a", 3), group("huge", 300000000000000001),
                                  group("zero", 5), group("faster", 5), group("fresh", 1)});
  const auto comparison = vessa_profile::compare_reports(base, current);
  // "huge" leads because it is one cycle above 3/2 of its base, "a" and "b" tie at 3/2 and fall
  // back to their names, and "faster" halved. "zero" has no ratio, so it ends the matched rows,
  // ahead of the added and the removed group.
  EXPECT_EQ(names(comparison),
            (std::vector<std::string>{"huge", "a", "b", "faster", "zero", "fresh", "gone"}));
  // A zero base is listed but never judged, whatever it grew to.
  EXPECT_EQ(vessa_profile::regressions(comparison, 0), (std::vector<std::size_t>{0, 1, 2}));

  const auto by_name = vessa_profile::compare_reports(base, current, ComparisonOrder::Name);
  EXPECT_EQ(names(by_name),
            (std::vector<std::string>{"a", "b", "faster", "fresh", "gone", "huge", "zero"}));
}

TEST(Compare, MinimumSamplesLeaveThinRowsOutOfTheJudgement) {
  const auto base = answer(1, {group("thin", 10, 2), group("thick", 10, 50)});
  const auto current = answer(1, {group("thin", 20, 50), group("thick", 20, 50)});
  const auto comparison = vessa_profile::compare_reports(base, current);
  // Both sides must reach the minimum: 50 current samples do not make up for 2 in the base when 3
  // are asked for. The minimum is inclusive, so a minimum of 2 lets "thin" back in.
  EXPECT_EQ(vessa_profile::regressions(comparison, 5, 3).size(), 1U);
  EXPECT_EQ(comparison.groups[vessa_profile::regressions(comparison, 5, 3)[0]].name, "thick");
  EXPECT_EQ(vessa_profile::regressions(comparison, 5, 2).size(), 2U);
}

TEST(Compare, TheLeadingFigureOrdersAndJudgesAndTheRunIsTotalled) {
  // "wide" did 50 % more work on tiles that were already busy, so its phase cycles barely moved;
  // "next" ran on after it and only its phase cycles grew.
  auto wide_base = group("wide", 1000);
  // Work goes from 8000 to 12000, a ratio of 1.5, while the phase cycles go from 1000 to 1010, a
  // ratio of 1.01.
  wide_base.work_cycles = 8000;
  auto wide_new = group("wide", 1010);
  wide_new.work_cycles = 12000;
  auto next_new = group("next", 1200);
  // group() would give 2400 here; 2000 is what it gives the base group, so the work of "next"
  // stays unchanged.
  next_new.work_cycles = 2000;
  auto base = answer(1, {wide_base, group("next", 1000)});
  auto current = answer(1, {wide_new, next_new});
  base.profile_span_cycles = 3000;
  current.profile_span_cycles = 3300;

  const auto by_phase = vessa_profile::compare_reports(base, current);
  EXPECT_EQ(by_phase.leading, vessa_profile::GroupFigure::PhaseCycles);
  EXPECT_EQ(names(by_phase), (std::vector<std::string>{"next", "wide"}));
  EXPECT_EQ(vessa_profile::regressions(by_phase, 10), (std::vector<std::size_t>{0}));

  const auto by_work = vessa_profile::compare_reports(
      base, current, ComparisonOrder::LargestIncrease, vessa_profile::GroupFigure::WorkCycles);
  EXPECT_EQ(names(by_work), (std::vector<std::string>{"wide", "next"}));
  // The index is 0 again but now means "wide": regressions judges by the figure the comparison was
  // made with and is given no figure of its own.
  EXPECT_EQ(vessa_profile::regressions(by_work, 10), (std::vector<std::size_t>{0}));
  // Comparing addresses shows that change_of returns a reference into the row, not a copy, and
  // that it can pick a figure other than the leading one.
  EXPECT_EQ(&vessa_profile::change_of(by_work.groups[0], vessa_profile::GroupFigure::P95Cycles),
            &by_work.groups[0].p95_cycles);

  // The whole run: the spans, and the work of every group on each side.
  EXPECT_EQ(by_work.span_cycles, vessa_profile::figure_change(3000, 3300));
  EXPECT_EQ(by_work.work_cycles, vessa_profile::figure_change(10000, 14000));
}

TEST(Compare, ThinRowsAreTheMatchedRowsTheGateLeavesOut) {
  const auto base = answer(1, {group("thin", 10, 2), group("thick", 10, 50), group("gone", 10, 1)});
  const auto current =
      answer(1, {group("thin", 20, 50), group("thick", 20, 50), group("fresh", 10, 1)});
  // By name the rows are fresh, gone, thick, thin, so "thin" has index 3 and "thick" index 2.
  const auto comparison = vessa_profile::compare_reports(base, current, ComparisonOrder::Name);
  // Added and removed rows are never judged, so they are not counted as left out either.
  EXPECT_EQ(vessa_profile::thin_rows(comparison, 3), (std::vector<std::size_t>{3}));
  // 51 is one more than the 50 samples "thick" has on both sides, so both matched rows are left
  // out.
  EXPECT_EQ(vessa_profile::thin_rows(comparison, 51), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(vessa_profile::thin_rows(comparison, 0), (std::vector<std::size_t>{}));
}

// The other cycle figures follow from the median, so they move with it: 1000 gives a minimum of
// 500, a p95 of 1001 and a maximum of 2000.
CalibrationMeasurement measurement(std::string kernel, std::string block, std::uint32_t median,
                                   std::uint64_t samples = 8) {
  CalibrationMeasurement out;
  out.key.kernel = std::move(kernel);
  out.key.dimensions["block"] = std::move(block);
  out.samples = samples;
  out.minimum_cycles = median / 2;
  out.median_cycles = median;
  out.p95_cycles = median + 1;
  out.maximum_cycles = median * 2;
  return out;
}

TEST(Compare, DatabasesMatchByExactKeyAndCarryBothClocks) {
  CalibrationDatabase base{1, "t", "monday", 1000, {}};
  base.measurements = {measurement("add", "0", 100), measurement("gemm", "0", 1000),
                       measurement("gemm", "1", 1000)};
  CalibrationDatabase current{1, "t", "tuesday", 1500, {}};
  current.measurements = {measurement("add", "0", 90), measurement("gemm", "1", 1300),
                          measurement("gemm", "2", 1000)};
  const auto comparison = vessa_profile::compare_databases(base, current);

  EXPECT_EQ(comparison.base_clock_hz, 1000U);
  EXPECT_EQ(comparison.current_clock_hz, 1500U);
  std::vector<std::string> keys;
  keys.reserve(comparison.measurements.size());
  for (const auto& row : comparison.measurements) {
    keys.push_back(row.key.kernel + "/" + row.key.dimensions.at("block") + " " +
                   std::string(vessa_profile::presence_name(row.presence)));
  }
  // gemm/1 grew to 1.3 times its base and add/0 fell to 0.9. gemm/2 and gemm/0 share a kernel and
  // a median but not a block, so they become an added and a removed row, not one match.
  EXPECT_EQ(keys, (std::vector<std::string>{"gemm/1 both", "add/0 both", "gemm/2 added",
                                            "gemm/0 removed"}));
  const auto& gemm = comparison.measurements[0];
  EXPECT_EQ(gemm.median_cycles.difference, 300);
  EXPECT_EQ(gemm.minimum_cycles, vessa_profile::figure_change(500, 650));
  EXPECT_EQ(gemm.maximum_cycles, vessa_profile::figure_change(2000, 2600));
  // The median grew by exactly 30 %, so a threshold of 29.9 is exceeded and one of 30 is not.
  EXPECT_EQ(vessa_profile::regressions(comparison, 29.9), (std::vector<std::size_t>{0}));
  EXPECT_EQ(vessa_profile::regressions(comparison, 30), (std::vector<std::size_t>{}));
  EXPECT_EQ(vessa_profile::regressions(comparison, 0, 9), (std::vector<std::size_t>{}));
  // Totals cover the unmatched rows too: three measurements of 8 samples on each side.
  EXPECT_EQ(comparison.samples, vessa_profile::figure_change(24, 24));
  EXPECT_EQ(comparison.measurement_count, vessa_profile::figure_change(3, 3));

  // By the minimum, "add" fell and "gemm/1" grew alike; by the sample count nothing moved.
  const auto by_minimum =
      vessa_profile::compare_databases(base, current, ComparisonOrder::LargestIncrease,
                                       vessa_profile::MeasurementFigure::MinimumCycles);
  EXPECT_EQ(vessa_profile::regressions(by_minimum, 29.9), (std::vector<std::size_t>{0}));
  const auto by_samples = vessa_profile::compare_databases(
      base, current, ComparisonOrder::LargestIncrease, vessa_profile::MeasurementFigure::Samples);
  // Matched rows have 8 samples on both sides, and the added row is not judged though its count
  // grows from 0.
  EXPECT_EQ(vessa_profile::regressions(by_samples, 0), (std::vector<std::size_t>{}));
}

}  // namespace
