// How the tool and the Python package judge and name the rows of a comparison, written once so
// that both say the same: the default leading figure of each kind of row, the verdict on a row
// and its names, and the figures of a row with the names their columns, members and texts carry.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vessa_profile/compare.hpp"

namespace vessa_io {

// How a compared row stands against the threshold, by its leading figure.
enum class Verdict : std::uint8_t {
  Within,    // moved by no more than the threshold
  Slower,    // grew by more than the threshold
  Faster,    // shrank by more than the threshold
  FromZero,  // matched, with a zero base: no relative change exists
  Added,
  Removed,
};

// The verdict as data (CSV, JSON, Python): "within", "slower", "faster", "from_zero", "added" or
// "removed".
[[nodiscard]] constexpr std::string_view verdict_name(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::Within:
      return "within";
    case Verdict::Slower:
      return "slower";
    case Verdict::Faster:
      return "faster";
    case Verdict::FromZero:
      return "from_zero";
    case Verdict::Added:
      return "added";
    case Verdict::Removed:
      return "removed";
  }
  return "within";
}

// The verdict on a row found on `presence` whose leading figure changed by `change`.
[[nodiscard]] inline Verdict verdict(vessa_profile::Presence presence,
                                     const vessa_profile::FigureChange& change,
                                     double threshold_percent) noexcept {
  if (presence == vessa_profile::Presence::Added) return Verdict::Added;
  if (presence == vessa_profile::Presence::Removed) return Verdict::Removed;
  if (change.base == 0) return Verdict::FromZero;
  if (vessa_profile::grew_by_more_than(change, threshold_percent)) return Verdict::Slower;
  if (vessa_profile::shrank_by_more_than(change, threshold_percent)) return Verdict::Faster;
  return Verdict::Within;
}

// One figure of a compared row: the name its columns and members carry ("<name>_base", ...) and
// that chooses it as the leading figure, the words that name it in text, and the short heading of
// its relative change in a table.
template <typename Row, typename Figure>
struct ComparedFigure {
  std::string_view name;
  std::string_view words;
  std::string_view short_heading;
  Figure figure;
  vessa_profile::FigureChange Row::*change;
};

// The figures of a compared group, in the order of the outputs.
inline constexpr std::array<
    ComparedFigure<vessa_profile::GroupComparison, vessa_profile::GroupFigure>, 6>
    group_figures{{
        {"sample_count", "samples", "samples %", vessa_profile::GroupFigure::SampleCount,
         &vessa_profile::GroupComparison::sample_count},
        {"phase_cycles", "phase cycles", "phase %", vessa_profile::GroupFigure::PhaseCycles,
         &vessa_profile::GroupComparison::phase_cycles},
        {"work_cycles", "work cycles", "work %", vessa_profile::GroupFigure::WorkCycles,
         &vessa_profile::GroupComparison::work_cycles},
        {"p50_cycles", "p50 cycles", "p50 %", vessa_profile::GroupFigure::P50Cycles,
         &vessa_profile::GroupComparison::p50_cycles},
        {"p95_cycles", "p95 cycles", "p95 %", vessa_profile::GroupFigure::P95Cycles,
         &vessa_profile::GroupComparison::p95_cycles},
        {"maximum_cycles", "maximum cycles", "max %", vessa_profile::GroupFigure::MaximumCycles,
         &vessa_profile::GroupComparison::maximum_cycles},
    }};

// The figures of a compared measurement, in the order of the outputs.
inline constexpr std::array<
    ComparedFigure<vessa_profile::MeasurementComparison, vessa_profile::MeasurementFigure>, 5>
    measurement_figures{{
        {"samples", "samples", "samples %", vessa_profile::MeasurementFigure::Samples,
         &vessa_profile::MeasurementComparison::samples},
        {"minimum_cycles", "minimum cycles", "min %",
         vessa_profile::MeasurementFigure::MinimumCycles,
         &vessa_profile::MeasurementComparison::minimum_cycles},
        {"median_cycles", "median cycles", "median %",
         vessa_profile::MeasurementFigure::MedianCycles,
         &vessa_profile::MeasurementComparison::median_cycles},
        {"p95_cycles", "p95 cycles", "p95 %", vessa_profile::MeasurementFigure::P95Cycles,
         &vessa_profile::MeasurementComparison::p95_cycles},
        {"maximum_cycles", "maximum cycles", "max %",
         vessa_profile::MeasurementFigure::MaximumCycles,
         &vessa_profile::MeasurementComparison::maximum_cycles},
    }};

// The figures of a row of this kind.
[[nodiscard]] constexpr const auto& figures_of(
    const vessa_profile::GroupComparison& /*row*/) noexcept {
  return group_figures;
}
[[nodiscard]] constexpr const auto& figures_of(
    const vessa_profile::MeasurementComparison& /*row*/) noexcept {
  return measurement_figures;
}

// The figures a comparison's rows are ordered and judged by, by default: a group's work cycles,
// which grow with every longer sample however many tiles run it, and a measurement's median
// cycles per invocation.
inline constexpr vessa_profile::GroupFigure default_group_figure =
    vessa_profile::GroupFigure::WorkCycles;
inline constexpr vessa_profile::MeasurementFigure default_measurement_figure =
    vessa_profile::MeasurementFigure::MedianCycles;

// The entry of `figure` among `figures`; every figure has one.
template <typename Figures, typename Figure>
[[nodiscard]] constexpr const auto& figure_entry(const Figures& figures, Figure figure) noexcept {
  for (const auto& entry : figures) {
    if (entry.figure == figure) return entry;
  }
  return figures.front();
}

// The entry of a comparison's leading figure.
[[nodiscard]] constexpr const auto& leading_entry(
    const vessa_profile::ReportComparison& comparison) noexcept {
  return figure_entry(group_figures, comparison.leading);
}
[[nodiscard]] constexpr const auto& leading_entry(
    const vessa_profile::DatabaseComparison& comparison) noexcept {
  return figure_entry(measurement_figures, comparison.leading);
}

// The verdict on a row by the figure `leading`.
template <typename Row, typename Figure>
[[nodiscard]] Verdict verdict_of(const Row& row, Figure leading,
                                 double threshold_percent) noexcept {
  return verdict(row.presence, vessa_profile::change_of(row, leading), threshold_percent);
}

}  // namespace vessa_io
