// The figures of a query's group as the tool's JSON and CSV outputs and the Python package's
// columns name them, written once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vessa_io {

// A figure of a group summary.
enum class GroupFigure : std::uint8_t {
  SampleCount,
  TileCount,
  PhaseCount,
  PhaseCycles,
  PhaseMs,
  WorkCycles,
  AverageActiveTiles,
  MeanCycles,
  P50Cycles,
  P95Cycles,
  MaximumCycles,
  FirstOffset,
  LastOffset,
};

// Every group figure's name, in the order of the enumeration, which is the outputs' order.
inline constexpr std::array<std::string_view, 13> group_figure_names{
    "sample_count",   "tile_count",           "phase_count", "phase_cycles", "phase_ms",
    "work_cycles",    "average_active_tiles", "mean_cycles", "p50_cycles",   "p95_cycles",
    "maximum_cycles", "first_offset",         "last_offset"};

static_assert(group_figure_names.size() == static_cast<std::size_t>(GroupFigure::LastOffset) + 1);

// The figure's name: the member of the JSON output, the CSV column and the Python column.
[[nodiscard]] constexpr std::string_view name_of(GroupFigure figure) noexcept {
  return group_figure_names[static_cast<std::size_t>(figure)];
}

}  // namespace vessa_io
