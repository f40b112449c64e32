// How the tool and the Python package judge and name the rows of a comparison, written once so
// that both say the same: the leading figure of each kind of row, the verdict on a row and its
// names, and the figures of a row with the names their columns and members carry.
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

// The figure a row is judged and ordered by: a group's phase cycles, a measurement's median
// cycles per invocation.
[[nodiscard]] constexpr const vessa_profile::FigureChange& leading(
    const vessa_profile::GroupComparison& row) noexcept {
  return row.phase_cycles;
}
[[nodiscard]] constexpr const vessa_profile::FigureChange& leading(
    const vessa_profile::MeasurementComparison& row) noexcept {
  return row.median_cycles;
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

// The verdict on a row by its leading figure.
template <typename Row>
[[nodiscard]] Verdict verdict_of(const Row& row, double threshold_percent) noexcept {
  return verdict(row.presence, leading(row), threshold_percent);
}

// One figure of a compared row, by the name its columns and members carry ("<name>_base", ...).
template <typename Row>
struct ComparedFigure {
  std::string_view name;
  vessa_profile::FigureChange Row::*change;
};

// The figures of a compared group, in the order of the outputs.
inline constexpr std::array<ComparedFigure<vessa_profile::GroupComparison>, 6> group_figures{{
    {"sample_count", &vessa_profile::GroupComparison::sample_count},
    {"phase_cycles", &vessa_profile::GroupComparison::phase_cycles},
    {"work_cycles", &vessa_profile::GroupComparison::work_cycles},
    {"p50_cycles", &vessa_profile::GroupComparison::p50_cycles},
    {"p95_cycles", &vessa_profile::GroupComparison::p95_cycles},
    {"maximum_cycles", &vessa_profile::GroupComparison::maximum_cycles},
}};

// The figures of a compared measurement, in the order of the outputs.
inline constexpr std::array<ComparedFigure<vessa_profile::MeasurementComparison>, 5>
    measurement_figures{{
        {"samples", &vessa_profile::MeasurementComparison::samples},
        {"minimum_cycles", &vessa_profile::MeasurementComparison::minimum_cycles},
        {"median_cycles", &vessa_profile::MeasurementComparison::median_cycles},
        {"p95_cycles", &vessa_profile::MeasurementComparison::p95_cycles},
        {"maximum_cycles", &vessa_profile::MeasurementComparison::maximum_cycles},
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

}  // namespace vessa_io
