// The phase analysis as one pass over placed samples: begin_tile, add_sample for each of the tile's
// samples in list order, end_tile, for every tile entry kept in report order; then finish_phases.
// The pass sees a sample only as (offset, length, step), so any report form and any placement of
// samples on a timeline can drive it.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "probe_table.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/phases.hpp"

namespace vessa_profile {

// One kernel's compute cycles in one superstep or tail: `kernel` numbers PhasePass::kernel_names,
// `tile` indexes PhasePass::tiles.
struct KernelWork {
  std::uint32_t kernel = 0;
  std::uint32_t tile = 0;
  std::uint64_t cycles = 0;
};

// A superstep (or a tile's tail) as the critical path and the latecomer's kernel need it.
struct Superstep {
  std::uint32_t physical_tile = 0;
  std::uint64_t tile_index = 0;
  // The largest end offset of the tile's samples before the superstep (the offset of the tile's
  // first sample for its first superstep), and the offset of the superstep's first sample.
  std::uint64_t extent_start = 0;
  std::uint64_t first_offset = 0;
  // s_t and e_t of its sync run; for a tail, `release` is the tile's last end.
  std::uint64_t arrival = 0;
  std::uint64_t release = 0;
  StepCycles cycles;
  // Its kernels' cycles, by kernel number: [kernels_begin, kernels_end) of its barrier's
  // kernel_work, or of PhasePass::tail_kernels for a tail.
  std::size_t kernels_begin = 0;
  std::size_t kernels_end = 0;
};

// One barrier while the tiles are read: its tiles in report order and running figures.
struct BarrierState {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t occurrence = 0;
  // Every tile's part, wait and completion still 0.
  std::vector<BarrierTile> tiles;
  std::uint64_t first_offset = 0;
  std::uint64_t end_offset = 0;
  StepCycles cycles;
  std::uint64_t max_compute_cycles = 0;
  // The superstep of the first tile with the latest arrival so far.
  Superstep latecomer;
  // The kernels of every tile's superstep, tile by tile in report order.
  std::vector<KernelWork> kernel_work;
};

// An idle sample or a gap waiting for the kind of the next sample that is not idle.
struct PauseRecord {
  std::uint64_t offset = 0;
  std::uint64_t cycles = 0;
  bool gap = false;
};

inline constexpr std::size_t short_pause_cycles = 64;

// The pauses of one kind and context on the tile being read: their figures so far, the longest
// ones, and every length for the median.
struct PauseBucket {
  PauseFigures figures;
  // Lengths below short_pause_cycles are counted by length, the others listed: gaps between
  // steps are mostly a few cycles, and counting them keeps the median's selection short.
  std::array<std::uint32_t, short_pause_cycles> short_counts{};
  std::vector<std::uint64_t> long_lengths;
};

// The barriers of one (phase, epoch): the n-th occurrence is barriers[n].
struct BarrierFamily {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // The tile entry (plus one) whose sync runs `count` counts; 0 before the first.
  std::uint64_t counted_tile = 0;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> barriers;
};

struct KernelSlot {
  std::uint32_t number = 0;
  std::uint32_t check = 0;
};

struct FamilySlot {
  std::uint32_t number = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
};

// The running state of one analysis.
struct PhasePass {
  ProbeTable<KernelSlot> kernel_index;
  std::vector<std::string> kernel_names;
  ProbeTable<FamilySlot> family_index;
  std::vector<BarrierFamily> families;
  std::vector<BarrierState> barriers;
  // Every tile's tail, for the tiles with samples.
  std::vector<Superstep> tails;
  std::vector<KernelWork> tail_kernels;
  std::vector<TileFigures> tiles;

  // The tile being read: whether it has had a sample, the largest end offset of its samples so
  // far, whether the open superstep has a sample yet, and the (phase, epoch) of its open sync run.
  bool has_sample = false;
  std::uint64_t reach = 0;
  bool superstep_empty = true;
  bool run_open = false;
  std::uint32_t run_phase = 0;
  std::uint32_t run_epoch = 0;
  // The superstep being read, up to and including its sync run when one is open.
  Superstep open;
  // Compute samples of the open superstep, merged by kernel when it closes.
  std::vector<KernelWork> open_kernels;
  std::vector<PauseRecord> pending_pauses;
  // Idle samples, then gaps, by PauseContext.
  std::array<PauseBucket, 2 * pause_context_count> pause_buckets;
};

// Starts the next tile entry kept: `tile_index` is its index in the report.
void begin_tile(PhasePass& pass, std::uint64_t tile_index, std::uint32_t physical_tile);

// Adds the tile's next sample: its offset on the timeline, its length and its step.
void add_sample(PhasePass& pass, std::uint64_t offset, std::uint32_t length,
                const vessa_package::ProfileStep& step);

// Closes the tile entry begun last.
void end_tile(PhasePass& pass);

// The analysis of everything added, keeping the barriers of `phases` (empty: all).
[[nodiscard]] PhaseReport finish_phases(PhasePass&& pass, const std::set<std::uint32_t>& phases);

}  // namespace vessa_profile
