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

// One kernel's compute cycles in one superstep or tail; `kernel` numbers PhasePass::kernel_names.
struct KernelWork {
  std::uint32_t kernel = 0;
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
  // Its kernels' cycles: PhasePass::kernel_work[kernels_begin, kernels_end), by kernel number.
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
};

// One kernel's compute in one barrier while the tiles are read, kept in its hash slot so that an
// update touches one place.
struct BarrierKernelSlot {
  // 0 while the slot is free, else 1.
  std::uint32_t number = 0;
  std::uint32_t barrier = 0;
  std::uint32_t kernel = 0;
  // Index into PhasePass::tiles of the first tile with max_cycles.
  std::uint32_t max_tile = 0;
  std::uint64_t compute_cycles = 0;
  std::uint64_t max_cycles = 0;
};

// An idle sample or a gap waiting for the kind of the next sample that is not idle.
struct PauseRecord {
  std::uint64_t offset = 0;
  std::uint64_t cycles = 0;
  bool gap = false;
};

// The pauses of one kind and context on the tile being read: their figures so far, the longest
// ones, and every length for the median.
struct PauseBucket {
  PauseFigures figures;
  std::vector<std::uint64_t> lengths;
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
  ProbeTable<BarrierKernelSlot> barrier_kernels;
  // Every tile's tail, for the tiles with samples.
  std::vector<Superstep> tails;
  std::vector<KernelWork> kernel_work;
  std::vector<TileFigures> tiles;

  // The tile being read.
  bool has_sample = false;
  std::uint64_t reach = 0;
  bool superstep_empty = true;
  bool run_open = false;
  std::uint32_t run_phase = 0;
  std::uint32_t run_epoch = 0;
  Superstep open;
  // Compute samples of the open superstep, merged by kernel when it closes.
  std::vector<KernelWork> open_kernels;
  std::vector<PauseRecord> pending_pauses;
  // Idle samples, then gaps, by PauseContext.
  std::array<PauseBucket, 8> pause_buckets;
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
