// The figures of the phase analysis, per barrier, per tile and over the run, as the tool's JSON
// members, its CSV columns and the Python package's columns name them, written once with the
// value each takes, and the orders both offer for the rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "vessa_profile/phases.hpp"

namespace vessa_io {

// One figure's value: a count of cycles or an identifier, a ratio, an outside text, or nothing.
struct PhaseValue {
  enum class Type : std::uint8_t { Integer, Real, Text, Null };
  Type type = Type::Null;
  std::uint64_t integer = 0;
  double real = 0.0;
  // A text of the report (a kernel), unescaped: every writer escapes it as its output needs.
  std::string_view text;
};

[[nodiscard]] constexpr PhaseValue integer_value(std::uint64_t value) noexcept {
  return {PhaseValue::Type::Integer, value, 0.0, {}};
}

[[nodiscard]] constexpr PhaseValue real_value(std::optional<double> value) noexcept {
  if (!value) return {};
  return {PhaseValue::Type::Real, 0, *value, {}};
}

// A figure's name, and whether it is an identifier (a tile, phase or epoch number) rather than a
// quantity: tables group the digits of quantities only.
struct PhaseTerm {
  std::string_view name;
  bool identifier = false;
};

// A barrier's figures, in the outputs' order.
enum class BarrierFigure : std::uint8_t {
  Phase,
  Epoch,
  Occurrence,
  FirstOffset,
  LastArrival,
  EndOffset,
  SpanCycles,
  TileCount,
  LatecomerTile,
  LatecomerKernel,
  WaitCycles,
  CompletionCycles,
  ComputeCycles,
  MaxComputeCycles,
  LoadBalance,
  CommunicationEfficiency,
  ParallelEfficiency,
  RecoverableCycles,
  RecoverableFloor,
};

inline constexpr std::array<PhaseTerm, 19> barrier_terms{{
    {"phase", true},          {"epoch", true},
    {"occurrence", true},     {"first_offset"},
    {"last_arrival"},         {"end_offset"},
    {"span_cycles"},          {"tile_count"},
    {"latecomer_tile", true}, {"latecomer_kernel"},
    {"wait_cycles"},          {"completion_cycles"},
    {"compute_cycles"},       {"max_compute_cycles"},
    {"load_balance"},         {"communication_efficiency"},
    {"parallel_efficiency"},  {"recoverable_cycles"},
    {"recoverable_floor"},
}};

static_assert(barrier_terms.size() ==
              static_cast<std::size_t>(BarrierFigure::RecoverableFloor) + 1);

// The value of `figure` for `barrier`.
[[nodiscard]] inline PhaseValue value_of(const vessa_profile::BarrierFigures& barrier,
                                         BarrierFigure figure) noexcept {
  switch (figure) {
    case BarrierFigure::Phase:
      return integer_value(barrier.phase);
    case BarrierFigure::Epoch:
      return integer_value(barrier.epoch);
    case BarrierFigure::Occurrence:
      return integer_value(barrier.occurrence);
    case BarrierFigure::FirstOffset:
      return integer_value(barrier.first_offset);
    case BarrierFigure::LastArrival:
      return integer_value(barrier.last_arrival);
    case BarrierFigure::EndOffset:
      return integer_value(barrier.end_offset);
    case BarrierFigure::SpanCycles:
      return integer_value(barrier.span_cycles);
    case BarrierFigure::TileCount:
      return integer_value(barrier.tile_count);
    case BarrierFigure::LatecomerTile:
      return integer_value(barrier.latecomer_tile);
    case BarrierFigure::LatecomerKernel:
      if (!barrier.latecomer_kernel) return {};
      return {PhaseValue::Type::Text, 0, 0.0, *barrier.latecomer_kernel};
    case BarrierFigure::WaitCycles:
      return integer_value(barrier.wait_cycles);
    case BarrierFigure::CompletionCycles:
      return integer_value(barrier.completion_cycles);
    case BarrierFigure::ComputeCycles:
      return integer_value(barrier.cycles.compute_cycles);
    case BarrierFigure::MaxComputeCycles:
      return integer_value(barrier.max_compute_cycles);
    case BarrierFigure::LoadBalance:
      return real_value(barrier.load_balance);
    case BarrierFigure::CommunicationEfficiency:
      return real_value(barrier.communication_efficiency);
    case BarrierFigure::ParallelEfficiency:
      return real_value(barrier.parallel_efficiency);
    case BarrierFigure::RecoverableCycles:
      return real_value(barrier.recoverable_cycles);
    case BarrierFigure::RecoverableFloor:
      return integer_value(barrier.recoverable_floor);
  }
  return {};
}

// A tile entry's figures over the run, in the outputs' order.
enum class TileFigure : std::uint8_t {
  PhysicalTile,
  TileIndex,
  SampleCount,
  ComputeCycles,
  ExchangeCycles,
  SynchronizationCycles,
  IdleCycles,
  GapCycles,
  WaitCycles,
  CompletionCycles,
  BarrierCount,
  LatecomerCount,
  LargestImbalance,
};

inline constexpr std::array<PhaseTerm, 13> tile_terms{{
    {"physical_tile", true},
    {"tile_index", true},
    {"sample_count"},
    {"compute_cycles"},
    {"exchange_cycles"},
    {"synchronization_cycles"},
    {"idle_cycles"},
    {"gap_cycles"},
    {"wait_cycles"},
    {"completion_cycles"},
    {"barrier_count"},
    {"latecomer_count"},
    {"largest_imbalance"},
}};

static_assert(tile_terms.size() == static_cast<std::size_t>(TileFigure::LargestImbalance) + 1);

// The value of `figure` for `tile`.
[[nodiscard]] inline PhaseValue value_of(const vessa_profile::TileFigures& tile,
                                         TileFigure figure) noexcept {
  switch (figure) {
    case TileFigure::PhysicalTile:
      return integer_value(tile.physical_tile);
    case TileFigure::TileIndex:
      return integer_value(tile.tile_index);
    case TileFigure::SampleCount:
      return integer_value(tile.sample_count);
    case TileFigure::ComputeCycles:
      return integer_value(tile.cycles.compute_cycles);
    case TileFigure::ExchangeCycles:
      return integer_value(tile.cycles.exchange_cycles);
    case TileFigure::SynchronizationCycles:
      return integer_value(tile.cycles.synchronization_cycles);
    case TileFigure::IdleCycles:
      return integer_value(tile.cycles.idle_cycles);
    case TileFigure::GapCycles:
      return integer_value(tile.cycles.gap_cycles);
    case TileFigure::WaitCycles:
      return integer_value(tile.wait_cycles);
    case TileFigure::CompletionCycles:
      return integer_value(tile.completion_cycles);
    case TileFigure::BarrierCount:
      return integer_value(tile.barrier_count);
    case TileFigure::LatecomerCount:
      return integer_value(tile.latecomer_count);
    case TileFigure::LargestImbalance:
      return real_value(tile.largest_imbalance);
  }
  return {};
}

// The run's figures, the `run` object of both commands' JSON.
enum class RunFigure : std::uint8_t {
  SpanCycles,
  TileCount,
  ActiveTileCount,
  BarrierTileCount,
  BarrierCount,
  WaitCycles,
  CompletionCycles,
  ComputeCycles,
  MaxComputeCycles,
  LoadBalance,
  CommunicationEfficiency,
  ParallelEfficiency,
  RecoverableCycles,
  RecoverableFloor,
};

inline constexpr std::array<PhaseTerm, 14> run_terms{{
    {"span_cycles"},
    {"tile_count"},
    {"active_tile_count"},
    {"barrier_tile_count"},
    {"barrier_count"},
    {"wait_cycles"},
    {"completion_cycles"},
    {"compute_cycles"},
    {"max_compute_cycles"},
    {"load_balance"},
    {"communication_efficiency"},
    {"parallel_efficiency"},
    {"recoverable_cycles"},
    {"recoverable_floor"},
}};

static_assert(run_terms.size() == static_cast<std::size_t>(RunFigure::RecoverableFloor) + 1);

// The value of `figure` for the run of `analysis`.
[[nodiscard]] inline PhaseValue value_of(const vessa_profile::PhaseReport& analysis,
                                         RunFigure figure) noexcept {
  const auto& run = analysis.run;
  switch (figure) {
    case RunFigure::SpanCycles:
      return integer_value(run.span_cycles);
    case RunFigure::TileCount:
      return integer_value(run.tile_count);
    case RunFigure::ActiveTileCount:
      return integer_value(run.active_tile_count);
    case RunFigure::BarrierTileCount:
      return integer_value(run.barrier_tile_count);
    case RunFigure::BarrierCount:
      return integer_value(analysis.barriers.size());
    case RunFigure::WaitCycles:
      return integer_value(run.wait_cycles);
    case RunFigure::CompletionCycles:
      return integer_value(run.completion_cycles);
    case RunFigure::ComputeCycles:
      return integer_value(run.compute_cycles);
    case RunFigure::MaxComputeCycles:
      return integer_value(run.max_compute_cycles);
    case RunFigure::LoadBalance:
      return real_value(run.load_balance);
    case RunFigure::CommunicationEfficiency:
      return real_value(run.communication_efficiency);
    case RunFigure::ParallelEfficiency:
      return real_value(run.parallel_efficiency);
    case RunFigure::RecoverableCycles:
      return real_value(run.recoverable_cycles);
    case RunFigure::RecoverableFloor:
      return integer_value(run.recoverable_floor);
  }
  return {};
}

// The orders of the barriers.
enum class BarrierOrder : std::uint8_t { Time, Recoverable, Wait, Span };

// Indices of `analysis.barriers` in `order`: time is the analysis's own (by last arrival, then
// phase, epoch and occurrence); the others largest first, ties in time order.
[[nodiscard]] inline std::vector<std::size_t> barriers_in_order(
    const vessa_profile::PhaseReport& analysis, BarrierOrder order) {
  std::vector<std::size_t> rows(analysis.barriers.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  const auto& barriers = analysis.barriers;
  const auto by = [&](auto figure) {
    std::ranges::stable_sort(rows, [&](std::size_t a, std::size_t b) {
      return figure(barriers[a]) > figure(barriers[b]);
    });
  };
  switch (order) {
    case BarrierOrder::Time:
      break;
    case BarrierOrder::Recoverable:
      by([](const vessa_profile::BarrierFigures& b) { return b.recoverable_cycles; });
      break;
    case BarrierOrder::Wait:
      by([](const vessa_profile::BarrierFigures& b) { return b.wait_cycles; });
      break;
    case BarrierOrder::Span:
      by([](const vessa_profile::BarrierFigures& b) { return b.span_cycles; });
      break;
  }
  return rows;
}

// The orders of the tile entries.
enum class TileOrder : std::uint8_t { Latecomer, Wait, Report };

// Indices of `analysis.tiles` in `order`: latecomer as tiles_by_lateness; wait by wait cycles
// descending, ties in report order; report as the report lists the tiles.
[[nodiscard]] inline std::vector<std::size_t> tiles_in_order(
    const vessa_profile::PhaseReport& analysis, TileOrder order) {
  if (order == TileOrder::Latecomer) return vessa_profile::tiles_by_lateness(analysis);
  std::vector<std::size_t> rows(analysis.tiles.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  if (order == TileOrder::Wait) {
    std::ranges::stable_sort(rows, [&](std::size_t a, std::size_t b) {
      return analysis.tiles[a].wait_cycles > analysis.tiles[b].wait_cycles;
    });
  }
  return rows;
}

}  // namespace vessa_io
