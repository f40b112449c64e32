// Why a run is slow: the waits at each barrier, who the tiles wait for, how unevenly they compute,
// and the chain of supersteps that decides the run's length.
//
// A run is read as bulk-synchronous. Terms, on the common timeline:
// - A tile's *sync run* is a maximal sequence of consecutive synchronization samples of one
//   (phase, epoch). Every sync run closes the tile's *superstep*: its samples since the previous
//   sync run (or since its first sample), whatever their phases, followed by the sync run itself.
//   The samples after a tile's last sync run are its *tail*. Supersteps and the tail split every
//   tile's samples exactly once.
// - A *barrier* is one sync run of a (phase, epoch) on every tile that has it. A tile may have
//   several sync runs of one (phase, epoch) (a layer that synchronizes twice under one epoch); they
//   are told apart by their *occurrence*, the number of earlier sync runs of that (phase, epoch) on
//   the same tile, so the n-th run of 2/0 on one tile meets the n-th run of 2/0 on the others. A
//   tile without a sync run of a barrier does not take part in it; what it computed meanwhile
//   counts towards the next barrier it takes part in, or its tail.
// - Of a tile t in a barrier: C_t, X_t, S_t and I_t, the compute, exchange, synchronization and
//   idle cycles of its superstep; G_t, the uncovered cycles of its superstep. A tile's *gap*
//   before a sample is how far the sample starts after the largest end offset of the tile's
//   earlier samples (0 when it starts before it); the gap belongs to the sample after it, so the
//   gap between a sync run and the next superstep's first sample counts to that superstep.
//   s_t is the offset of its sync run's first sample, e_t the largest end offset of its samples.
// - L, the last arrival, is the largest s_t; the *latecomer* is the first tile in report order with
//   s_t = L. wait_t = max(0, min(e_t, L) - s_t), completion_t = max(0, e_t - max(L, s_t)). Barriers
//   interleaved on a tile (A before B on one tile, B before A on another) need nothing special:
//   each tile's figures come from its own supersteps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// Cycles of each kind of sample in a stretch of one tile's samples, and the uncovered cycles
// between them (the gaps before its samples).
struct StepCycles {
  std::uint64_t compute_cycles = 0;
  std::uint64_t exchange_cycles = 0;
  std::uint64_t synchronization_cycles = 0;
  std::uint64_t idle_cycles = 0;
  std::uint64_t gap_cycles = 0;

  friend bool operator==(const StepCycles&, const StepCycles&) = default;
};

// The cycles that samples cover: compute + exchange + synchronization + idle.
[[nodiscard]] constexpr std::uint64_t sample_cycles(const StepCycles& cycles) noexcept {
  return cycles.compute_cycles + cycles.exchange_cycles + cycles.synchronization_cycles +
         cycles.idle_cycles;
}

// Adds one sample of `kind` lasting `length` cycles, which starts `gap` cycles after the samples
// before it.
constexpr void add_sample_cycles(StepCycles& cycles, vessa_package::ProfileStepKind kind,
                                 std::uint64_t length, std::uint64_t gap) noexcept {
  cycles.gap_cycles += gap;
  switch (kind) {
    case vessa_package::ProfileStepKind::Compute:
      cycles.compute_cycles += length;
      break;
    case vessa_package::ProfileStepKind::Exchange:
      cycles.exchange_cycles += length;
      break;
    case vessa_package::ProfileStepKind::Synchronization:
      cycles.synchronization_cycles += length;
      break;
    case vessa_package::ProfileStepKind::Idle:
      cycles.idle_cycles += length;
      break;
  }
}

// Adds `more` to `total`, field by field.
constexpr void add_cycles(StepCycles& total, const StepCycles& more) noexcept {
  total.compute_cycles += more.compute_cycles;
  total.exchange_cycles += more.exchange_cycles;
  total.synchronization_cycles += more.synchronization_cycles;
  total.idle_cycles += more.idle_cycles;
  total.gap_cycles += more.gap_cycles;
}

// One tile's part in one barrier. Cycles are sums of sample lengths; offsets are on the common
// timeline.
struct BarrierTile {
  // Index of the tile entry in the report, and its physical tile number.
  std::uint64_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  // Offset of the superstep's first sample.
  std::uint64_t superstep_start = 0;
  // s_t and e_t.
  std::uint64_t arrival = 0;
  std::uint64_t release = 0;
  // C_t, X_t, S_t, I_t and G_t.
  StepCycles cycles;
  // wait_t and completion_t.
  std::uint64_t wait_cycles = 0;
  std::uint64_t completion_cycles = 0;

  friend bool operator==(const BarrierTile&, const BarrierTile&) = default;
};

// One kernel's compute in one barrier, over the tiles that take part.
struct BarrierKernel {
  // The kernel text, as in the report (may be empty).
  std::string kernel;
  // Its cycles summed over the barrier's tiles, and the most on one tile.
  std::uint64_t compute_cycles = 0;
  std::uint64_t max_cycles = 0;
  // The first tile in report order with max_cycles: entry index and physical tile.
  std::uint64_t max_tile_index = 0;
  std::uint32_t max_physical_tile = 0;
  // double(compute_cycles) / double(tile_count), the barrier's tile_count counting tiles that ran
  // none of it.
  double mean_cycles = 0.0;
  // max - compute_cycles / tile_count, as recoverable_cycles of a barrier.
  double recoverable_cycles = 0.0;

  friend bool operator==(const BarrierKernel&, const BarrierKernel&) = default;
};

// One barrier and its figures.
struct BarrierFigures {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // 0 for the first sync run of (phase, epoch) on each tile, 1 for the second, and so on.
  std::uint32_t occurrence = 0;
  // The earliest superstep start, L, and the latest e_t; span_cycles is their distance.
  std::uint64_t first_offset = 0;
  std::uint64_t last_arrival = 0;
  std::uint64_t end_offset = 0;
  std::uint64_t span_cycles = 0;
  // n, the tile entries that take part.
  std::uint64_t tile_count = 0;
  // The latecomer: its entry index and physical tile number.
  std::uint64_t latecomer_tile_index = 0;
  std::uint32_t latecomer_tile = 0;
  // The kernel with the most compute cycles in the latecomer's superstep (ties to the smaller
  // text, byte by byte); absent when the latecomer computed nothing.
  std::optional<std::string> latecomer_kernel;
  // Sums over the tiles of wait_t and completion_t, and of their cycles (ΣC_t is
  // cycles.compute_cycles).
  std::uint64_t wait_cycles = 0;
  std::uint64_t completion_cycles = 0;
  StepCycles cycles;
  // The largest C_t.
  std::uint64_t max_compute_cycles = 0;
  // double(ΣC) / double(n) / double(max C); absent when max C is 0.
  std::optional<double> load_balance;
  // double(max C) / double(span); absent when the span is 0.
  std::optional<double> communication_efficiency;
  // load_balance * communication_efficiency; absent when either is.
  std::optional<double> parallel_efficiency;
  // What perfect balance of compute would save, max C - ΣC / n: with q, r = ΣC ÷ n and ΣC mod n,
  // double(max C - q) - double(r) / double(n). recoverable_floor is its floor, exactly.
  double recoverable_cycles = 0.0;
  std::uint64_t recoverable_floor = 0;
  // The tiles that take part, in report order.
  std::vector<BarrierTile> tiles;
  // The kernels computed in the barrier's supersteps, by kernel text ascending, byte by byte.
  std::vector<BarrierKernel> kernels;

  friend bool operator==(const BarrierFigures&, const BarrierFigures&) = default;
};

// What an idle sample or a gap comes before: the kind of the next sample of the tile that is not
// idle, or nothing.
enum class PauseContext : std::uint8_t {
  BeforeSynchronization,
  BeforeExchange,
  BeforeCompute,
  EndOfRun
};

// The number of PauseContext values.
inline constexpr std::size_t pause_context_count = 4;

// Pauses kept per tile, context and kind of pause: the longest ones.
inline constexpr std::size_t longest_pause_count = 3;

// One idle sample or one gap: where it starts and how long it lasts.
struct Pause {
  std::uint64_t offset = 0;
  std::uint64_t cycles = 0;

  friend bool operator==(const Pause&, const Pause&) = default;
};

// The idle samples or the gaps of one tile in one context.
struct PauseFigures {
  std::uint64_t count = 0;
  std::uint64_t total_cycles = 0;
  // The element at index (count - 1) / 2 of the lengths in ascending order, as `percentile` 50;
  // 0 without pauses.
  std::uint64_t median_cycles = 0;
  std::uint64_t max_cycles = 0;
  // Up to longest_pause_count pauses, longest first, ties to the earlier offset.
  std::vector<Pause> longest;

  friend bool operator==(const PauseFigures&, const PauseFigures&) = default;
};

// One tile entry over the whole run.
struct TileFigures {
  std::uint64_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::uint64_t sample_count = 0;
  // Over all its samples.
  StepCycles cycles;
  // Sums of wait_t and completion_t over the barriers it takes part in.
  std::uint64_t wait_cycles = 0;
  std::uint64_t completion_cycles = 0;
  // The barriers it takes part in, and how many of them it was the latecomer of.
  std::uint64_t barrier_count = 0;
  std::uint64_t latecomer_count = 0;
  // The largest over its barriers of its compute against the barrier's mean,
  // double(C_t) / (double(ΣC) / double(n)), and the index in PhaseReport::barriers where it was
  // reached (the first on a tie); absent when every such barrier had ΣC = 0.
  std::optional<double> largest_imbalance;
  std::optional<std::uint64_t> largest_imbalance_barrier;
  // Idle samples and gaps by the context they come before, indexed by PauseContext.
  std::array<PauseFigures, pause_context_count> idle;
  std::array<PauseFigures, pause_context_count> gaps;

  friend bool operator==(const TileFigures&, const TileFigures&) = default;
};

// One piece of the critical path: a latecomer's superstep, or the tail of the tile that ends last.
// It runs from the largest end offset of the tile's samples before it (the offset of the tile's
// first sample when none come before) to its end.
struct PathPiece {
  // Index into PhaseReport::barriers; absent for the tail.
  std::optional<std::uint64_t> barrier;
  std::uint64_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  StepCycles cycles;

  friend bool operator==(const PathPiece&, const PathPiece&) = default;
};

// The critical path: backwards from the end of the run, the tail of the tile that ends last (the
// first in report order on a tie), then in each barrier from the last to the first the
// latecomer's superstep, whose sync run reaches from its arrival L to its release. Pieces are
// listed in the order of PhaseReport::barriers, then the tail.
struct CriticalPath {
  std::vector<PathPiece> pieces;
  // Sample cycles on the path (the pieces' C + X + S + I).
  std::uint64_t cycles = 0;
  // Uncovered time on it: the pieces' gaps, the time before the first piece, and the time
  // between one piece's end and a later-starting next piece.
  std::uint64_t uncovered_cycles = 0;
  // How far pieces reach back before the previous piece's end: 0 when every tile leaves each
  // barrier at once. When each tile's samples are in order without overlap,
  // cycles + uncovered_cycles = span + overlap_cycles.
  std::uint64_t overlap_cycles = 0;

  friend bool operator==(const CriticalPath&, const CriticalPath&) = default;
};

// One kernel over the run.
struct KernelFigures {
  std::string kernel;
  // Its compute cycles over all samples of the tiles kept.
  std::uint64_t compute_cycles = 0;
  // double(compute_cycles) / double(tiles with samples).
  double mean_cycles_per_tile = 0.0;
  // Sums over the barriers of its largest cycles on one tile, and of its recoverable_cycles
  // (added in barrier order).
  std::uint64_t max_cycles = 0;
  double recoverable_cycles = 0.0;
  // The delay cost: the wait_cycles of the barriers whose latecomer_kernel it is.
  std::uint64_t delay_cycles = 0;
  // Its compute cycles on the critical path, and how much that exceeds its mean per tile:
  // double(critical_path_cycles) - mean_cycles_per_tile.
  std::uint64_t critical_path_cycles = 0;
  double critical_path_imbalance = 0.0;

  friend bool operator==(const KernelFigures&, const KernelFigures&) = default;
};

// The run as a whole, over the barriers kept.
struct RunFigures {
  // The largest end offset of any sample of the tiles kept; 0 without samples.
  std::uint64_t span_cycles = 0;
  // Tile entries kept, those with samples, and those that take part in some barrier.
  std::uint64_t tile_count = 0;
  std::uint64_t active_tile_count = 0;
  std::uint64_t barrier_tile_count = 0;
  // Sums over the barriers.
  std::uint64_t wait_cycles = 0;
  std::uint64_t completion_cycles = 0;
  std::uint64_t compute_cycles = 0;
  std::uint64_t max_compute_cycles = 0;
  // double(compute_cycles) / double(barrier_tile_count) / double(max_compute_cycles); absent when
  // max_compute_cycles is 0.
  std::optional<double> load_balance;
  // double(max_compute_cycles) / double(span_cycles); absent when the span is 0.
  std::optional<double> communication_efficiency;
  // load_balance * communication_efficiency; absent when either is.
  std::optional<double> parallel_efficiency;
  // The barriers' recoverable_cycles added in barrier order, and their floors added exactly.
  double recoverable_cycles = 0.0;
  std::uint64_t recoverable_floor = 0;

  friend bool operator==(const RunFigures&, const RunFigures&) = default;
};

// The phase analysis of one report.
struct PhaseReport {
  RunFigures run;
  // The barriers kept, by L, then phase, epoch and occurrence.
  std::vector<BarrierFigures> barriers;
  // The tile entries kept, in report order, those without samples included.
  std::vector<TileFigures> tiles;
  // Every kernel that the kept tiles computed, by kernel text ascending, byte by byte.
  std::vector<KernelFigures> kernels;
  CriticalPath critical_path;

  friend bool operator==(const PhaseReport&, const PhaseReport&) = default;
};

// The phase analysis of `report` on its common timeline. Of `filters` only `tiles` and `phases`
// are read: `tiles` keeps the listed tile entries as if the others were absent; `phases` keeps the
// barriers of the listed phases, while every sync run still closes its superstep, so a dropped
// barrier's supersteps are dropped with it and the path skips them. Never fails. One pass over the
// samples, a hash look-up per compute sample and per sync run, then work per superstep and barrier.
[[nodiscard]] PhaseReport phases(const vessa_package::ProfileReport& report, const Query& filters);

// The indices of `analysis.tiles` in the order that names stragglers first: latecomer_count
// descending, then wait_cycles ascending, then report order.
[[nodiscard]] std::vector<std::size_t> tiles_by_lateness(const PhaseReport& analysis);

}  // namespace vessa_profile
