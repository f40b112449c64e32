// The phase analysis as one pass over placed samples: begin_tile, add_sample for each of the tile's
// samples in list order, end_tile, for every tile entry kept in report order; then finish_phases.
// The pass sees a sample only as (offset, length, step), so any report form and any placement of
// samples on a timeline can drive it.
#pragma once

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

// A closed superstep (or a tile's tail) with what the barrier figures need of it.
struct Superstep {
  // Index into PhasePass::barrier_keys; unused for a tail.
  std::uint32_t barrier = 0;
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

// A barrier's identity.
struct BarrierKey {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t occurrence = 0;
};

// An idle sample or a gap of the tile being read, with its context once known.
struct PauseRecord {
  std::uint64_t offset = 0;
  std::uint64_t cycles = 0;
  bool gap = false;
  PauseContext context = PauseContext::EndOfRun;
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
  std::vector<BarrierKey> barrier_keys;
  std::vector<Superstep> supersteps;
  std::vector<Superstep> tails;
  std::vector<KernelWork> kernel_work;
  std::vector<TileFigures> tiles;

  // The tile being read.
  bool has_sample = false;
  std::uint64_t reach = 0;
  bool superstep_empty = true;
  // The tile's first entry in `supersteps`.
  std::size_t tile_supersteps_from = 0;
  bool run_open = false;
  std::uint32_t run_phase = 0;
  std::uint32_t run_epoch = 0;
  Superstep open;
  // Compute samples of the open superstep, merged by kernel when it closes.
  std::vector<KernelWork> open_kernels;
  std::vector<PauseRecord> pauses;
  // pauses[pending_from...] wait for the next sample that is not idle.
  std::size_t pending_from = 0;
  std::vector<std::uint64_t> scratch;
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
