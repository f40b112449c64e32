// Comparisons between two runs or two builds: the groups of two query answers, or the
// measurements of two calibration databases, matched and set side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vessa_profile/calibration.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/significance.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

// How one figure moved from the base to the new side.
struct FigureChange {
  std::uint64_t base = 0;
  std::uint64_t current = 0;
  // current - base; exact while the difference lies within the range of int64, clamped to it
  // beyond.
  std::int64_t difference = 0;
  // current / base; absent when base is 0, for which no ratio exists.
  std::optional<double> ratio;

  friend bool operator==(const FigureChange&, const FigureChange&) = default;
};

// The change from `base` to `current`.
[[nodiscard]] FigureChange figure_change(std::uint64_t base, std::uint64_t current) noexcept;

// Whether `change` grew by more than `percent` percent of its base: current - base > base *
// percent / 100. Never true for a zero base, which has no relative change.
[[nodiscard]] bool grew_by_more_than(const FigureChange& change, double percent) noexcept;

// Whether `change` shrank by more than `percent` percent of its base.
[[nodiscard]] bool shrank_by_more_than(const FigureChange& change, double percent) noexcept;

// Which side of a comparison a row was found on.
enum class Presence : std::uint8_t {
  Both,     // matched: both sides hold it
  Added,    // only the new side holds it
  Removed,  // only the base side holds it
};

// "both", "added" or "removed".
[[nodiscard]] std::string_view presence_name(Presence presence) noexcept;

// A figure of a compared group: the one a comparison of query answers is ordered and judged by.
enum class GroupFigure : std::uint8_t {
  SampleCount,
  // How long the group ran on the common timeline. On many tiles a busy kernel runs somewhere
  // almost all the time, so this figure saturates at the span and hides changes of its work.
  PhaseCycles,
  // The tile cycles of work: grows with every sample that takes longer, on any number of tiles.
  WorkCycles,
  P50Cycles,
  P95Cycles,
  MaximumCycles,
};

// A figure of a compared measurement: the one a comparison of databases is ordered and judged by.
enum class MeasurementFigure : std::uint8_t {
  Samples,
  MinimumCycles,
  // The typical cycles of one invocation.
  MedianCycles,
  P95Cycles,
  MaximumCycles,
};

// What the lengths of a tested group count.
enum class LengthBasis : std::uint8_t {
  Sample,      // each sample's length in cycles
  Invocation,  // cycles per invocation, as calibration counts them: some step of the group, on
               // either side, carries an "invocations" entry
};

// "sample" or "invocation".
[[nodiscard]] std::string_view basis_name(LengthBasis basis) noexcept;

// The test of a matched group on every one of its samples: the rank test and the shift of the
// lengths, the p-value after the correction over every tested row, and the verdict.
struct GroupTest {
  LengthBasis basis = LengthBasis::Sample;
  LengthComparison lengths;
  // The Benjamini-Hochberg adjusted p-value over every tested row of the comparison.
  double adjusted_p = 1.0;
  // Absent when the base median is 0, for which no relative shift exists.
  std::optional<Verdict> verdict;

  friend bool operator==(const GroupTest&, const GroupTest&) = default;
};

// One group of two query answers, matched by name. A side that lacks the group counts as zero
// in every change, so an added group grows from 0 and a removed one falls to 0.
struct GroupComparison {
  std::string name;
  Presence presence = Presence::Both;
  // The group's summary on each side; absent on the side that lacks it.
  std::optional<GroupSummary> base;
  std::optional<GroupSummary> current;
  FigureChange phase_cycles;
  FigureChange work_cycles;
  FigureChange sample_count;
  FigureChange p50_cycles;
  FigureChange p95_cycles;
  FigureChange maximum_cycles;
  // The test on every sample, for a matched group of a comparison of reports; absent otherwise.
  std::optional<GroupTest> test;

  friend bool operator==(const GroupComparison&, const GroupComparison&) = default;
};

// How the rows of a comparison of reports were tested: the magnitude threshold as a fraction of
// the base median (0.05 for 5 %), the significance level, and the number of tested rows, over
// which the p-values were corrected.
struct TestSettings {
  double threshold = 0.05;
  double alpha = 0.01;
  std::uint64_t tested_rows = 0;

  friend bool operator==(const TestSettings&, const TestSettings&) = default;
};

// Two query answers compared.
struct ReportComparison {
  // The clocks of the two reports. Cycles are compared as they are, whatever the clocks; when
  // they differ, deciding what the comparison means is the caller's part.
  std::uint64_t base_clock_hz = 0;
  std::uint64_t current_clock_hz = 0;
  // The figure the rows are ordered by and regressions judges.
  GroupFigure leading = GroupFigure::PhaseCycles;
  // The run as a whole: the profile spans, and the work cycles of every compared group.
  FigureChange span_cycles;
  FigureChange work_cycles;
  // Every group of either answer, in comparison order.
  std::vector<GroupComparison> groups;
  // Present when the matched groups carry a test on their samples.
  std::optional<TestSettings> tested;

  friend bool operator==(const ReportComparison&, const ReportComparison&) = default;
};

// One measurement of two calibration databases, matched by its exact key. A side that lacks the
// key counts as zero in every change.
struct MeasurementComparison {
  CalibrationKey key;
  Presence presence = Presence::Both;
  std::optional<CalibrationMeasurement> base;
  std::optional<CalibrationMeasurement> current;
  FigureChange samples;
  FigureChange minimum_cycles;
  FigureChange median_cycles;
  FigureChange p95_cycles;
  FigureChange maximum_cycles;

  friend bool operator==(const MeasurementComparison&, const MeasurementComparison&) = default;
};

// Two calibration databases compared.
struct DatabaseComparison {
  // The clocks of the two databases, carried for the caller to judge, as for reports.
  std::uint64_t base_clock_hz = 0;
  std::uint64_t current_clock_hz = 0;
  // The figure the rows are ordered by and regressions judges.
  MeasurementFigure leading = MeasurementFigure::MedianCycles;
  // The databases as a whole: the samples of every measurement, and the number of measurements.
  FigureChange samples;
  FigureChange measurement_count;
  // Every key of either database, in comparison order.
  std::vector<MeasurementComparison> measurements;

  friend bool operator==(const DatabaseComparison&, const DatabaseComparison&) = default;
};

// The change of `figure` in `row`.
[[nodiscard]] const FigureChange& change_of(const GroupComparison& row,
                                            GroupFigure figure) noexcept;
[[nodiscard]] const FigureChange& change_of(const MeasurementComparison& row,
                                            MeasurementFigure figure) noexcept;

// The order of the rows of a comparison.
enum class ComparisonOrder : std::uint8_t {
  // Matched rows first, by the relative change of the leading figure, largest increase first
  // (ratios compared exactly), matched rows with a zero base after them; then added rows, then
  // removed rows. Ties, and the rows of each later part, by name (databases: by key).
  LargestIncrease,
  // By name, byte by byte (databases: by key).
  Name,
};

// Matches the groups of `base` and `current` by name and compares every pair, with `leading` as
// the figure that orders and judges them. The answers' own limits apply: a group cut from an
// answer counts as absent from it, so compare answers without a limit when every group should
// be matched.
[[nodiscard]] ReportComparison compare_reports(
    const QueryReport& base, const QueryReport& current,
    ComparisonOrder order = ComparisonOrder::LargestIncrease,
    GroupFigure leading = GroupFigure::PhaseCycles);

// Queries both reports with `query` (without its limit, so that every group is matched), compares
// the answers as compare_reports does, and tests every matched group on its samples: the lengths
// of every matched sample of the group on each side (per invocation when the group's steps carry
// invocation counts) by compare_lengths at level 1 - `alpha`, the p-values corrected by
// Benjamini-Hochberg over the tested rows, and a verdict against `threshold` (a fraction of the
// base median). Samples are placed as `placement` says. Holds 4 bytes per matched sample beside
// the queries, and 40 per matched sample of one side while gathering its lengths; one sort per
// side and group.
[[nodiscard]] ReportComparison compare_report_samples(
    const vessa_package::ProfileReport& base, const vessa_package::ProfileReport& current,
    const Query& query, ComparisonOrder order = ComparisonOrder::LargestIncrease,
    GroupFigure leading = GroupFigure::WorkCycles, double threshold = 0.05, double alpha = 0.01,
    Placement placement = Placement::CounterPeriod);

// Matches the measurements of `base` and `current` by key and compares every pair, with
// `leading` as the figure that orders and judges them.
[[nodiscard]] DatabaseComparison compare_databases(
    const CalibrationDatabase& base, const CalibrationDatabase& current,
    ComparisonOrder order = ComparisonOrder::LargestIncrease,
    MeasurementFigure leading = MeasurementFigure::MedianCycles);

// The matched rows with fewer than `min_samples` samples on either side, which regressions does
// not judge, as indices into the comparison's rows, in its order.
[[nodiscard]] std::vector<std::size_t> thin_rows(const ReportComparison& comparison,
                                                 std::uint64_t min_samples);
[[nodiscard]] std::vector<std::size_t> thin_rows(const DatabaseComparison& comparison,
                                                 std::uint64_t min_samples);

// The matched rows whose leading figure (the comparison's `leading`) grew by more than `percent`
// percent, as indices into the comparison's rows, in its order; for a comparison whose rows were
// tested on their samples, the rows judged slower whose whole interval lies above `percent`
// percent instead. Rows with fewer than `min_samples` samples on either side are not judged; nor
// are added and removed rows, or rows with a zero base (median).
[[nodiscard]] std::vector<std::size_t> regressions(const ReportComparison& comparison,
                                                   double percent, std::uint64_t min_samples = 0);
[[nodiscard]] std::vector<std::size_t> regressions(const DatabaseComparison& comparison,
                                                   double percent, std::uint64_t min_samples = 0);

// The tested rows whose verdict is Unknown, as indices into the comparison's rows, in its order:
// those a gate would judge but whose samples cannot decide. Rows with fewer than `min_samples`
// samples on either side, added and removed rows and rows with a zero base median are not among
// them; a comparison without tests has none.
[[nodiscard]] std::vector<std::size_t> undecided_rows(const ReportComparison& comparison,
                                                      std::uint64_t min_samples = 0);

}  // namespace vessa_profile
