/*
 * Turns placed samples into a phase report in one forward read per tile, followed by a finishing
 * step over barriers. Each sample extends the tile's open superstep; a synchronization run ends
 * that superstep, which joins the barrier with the same phase, epoch and occurrence, and whatever
 * follows the last run becomes the tile's tail. Pauses wait in a pending list until the next
 * sample that is not idle tells their context, and are reduced to figures when the tile ends. The
 * finishing step derives waits, balance and kernel rows per barrier, orders the barriers by last
 * arrival, and sums them into tile, run, kernel and critical path figures. The state lives in
 * PhasePass, which the finishing step partly moves from, so it is not usable for a second report.
 */
#include "vessa_profile/phases.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "phase_pass.hpp"
#include "prefetch.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {
namespace {

// Idle also lands in the default branch, but add_sample settles pauses only on samples that are
// not idle, so the kind passed here is one a pause can lead up to.
PauseContext context_before(vessa_package::ProfileStepKind kind) noexcept {
  switch (kind) {
    case vessa_package::ProfileStepKind::Synchronization:
      return PauseContext::BeforeSynchronization;
    case vessa_package::ProfileStepKind::Exchange:
      return PauseContext::BeforeExchange;
    default:
      return PauseContext::BeforeCompute;
  }
}

// Returns a zero-based number, while slots store it plus one so that 0 can mark an empty slot.
// Numbers are handed out in order of first appearance and index kernel_names.
std::uint32_t kernel_number(PhasePass& pass, std::string_view kernel) {
  const std::uint64_t hash = hash_text(kernel);
  // The upper half of the hash is kept in the slot and compared first, so a mismatch is mostly
  // settled without touching the stored text.
  const auto check = static_cast<std::uint32_t>(hash >> 32U);
  KernelSlot& slot = pass.kernel_index.find(hash, [&](const KernelSlot& stored) {
    return stored.check == check && pass.kernel_names[stored.number - 1] == kernel;
  });
  if (slot.number != 0) return slot.number - 1;
  // The name is appended before the slot is inserted, because the number in the slot, and the
  // callback that hashes stored slots again, resolve through kernel_names.
  pass.kernel_names.emplace_back(kernel);
  const KernelSlot added{static_cast<std::uint32_t>(pass.kernel_names.size()), check};
  (void)pass.kernel_index.insert(slot, hash, added, [&](const KernelSlot& stored) {
    return hash_text(pass.kernel_names[stored.number - 1]);
  });
  return added.number - 1;
}

// The barrier of the open sync run: the next occurrence of its (phase, epoch) on this tile.
std::uint32_t barrier_of_run(PhasePass& pass) {
  // Calling this has a side effect: it advances the family's occurrence count, so it must run
  // exactly once per closed sync run. A second call would place the run in the following barrier.
  const std::uint64_t hash = mix(pass.run_phase, pass.run_epoch);
  FamilySlot& slot = pass.family_index.find(hash, [&](const FamilySlot& stored) {
    return stored.phase == pass.run_phase && stored.epoch == pass.run_epoch;
  });
  std::uint32_t number = slot.number;
  if (number == 0) {
    BarrierFamily family;
    family.phase = pass.run_phase;
    family.epoch = pass.run_epoch;
    pass.families.push_back(std::move(family));
    number = static_cast<std::uint32_t>(pass.families.size());
    (void)pass.family_index.insert(
        slot, hash, {number, pass.run_phase, pass.run_epoch},
        [](const FamilySlot& stored) { return mix(stored.phase, stored.epoch); });
  }
  BarrierFamily& family = pass.families[number - 1];
  // The count restarts lazily, the first time a new tile reaches the family, which avoids
  // resetting every family per tile. The stored index is one higher so that tile 0 differs from
  // the initial 0.
  if (family.counted_tile != pass.open.tile_index + 1) {
    family.counted_tile = pass.open.tile_index + 1;
    family.count = 0;
  }
  const std::uint32_t occurrence = family.count++;
  // A tile's count rises by one per run, so the occurrence is at most the number of barriers
  // known. If tile 0 has two runs of a family, they create occurrences 0 and 1; tile 1's first run
  // then finds occurrence 0 and joins the first barrier.
  if (occurrence == family.barriers.size()) {
    family.barriers.push_back(static_cast<std::uint32_t>(pass.barriers.size()));
    BarrierState& barrier = pass.barriers.emplace_back();
    barrier.phase = family.phase;
    barrier.epoch = family.epoch;
    barrier.occurrence = occurrence;
  }
  return family.barriers[occurrence];
}

// Moves the open superstep's compute, merged by kernel, to the end of `into`.
void close_kernels(PhasePass& pass, Superstep& superstep, std::vector<KernelWork>& into) {
  // Sorting brings samples of one kernel together, so one look at the last entry is enough to
  // merge them: (2, 10), (0, 5), (2, 7) becomes (0, 5), (2, 17).
  auto& work = pass.open_kernels;
  std::ranges::sort(work, {}, &KernelWork::kernel);
  superstep.kernels_begin = into.size();
  for (const KernelWork& item : work) {
    // The size check confines merging to this superstep's own range. Without it, the last entry of
    // the tile before could absorb cycles of this one when both have the same kernel.
    if (into.size() > superstep.kernels_begin && into.back().kernel == item.kernel) {
      into.back().cycles += item.cycles;
    } else {
      into.push_back(item);
    }
  }
  superstep.kernels_end = into.size();
  work.clear();
}

// A fresh superstep of the tile being read, starting after everything it has read so far.
void start_superstep(PhasePass& pass) {
  // The tile's identity carries over while cycles, arrival and release go back to 0. The start is
  // the reach rather than the next sample's offset, so a gap ahead of that sample lies inside the
  // new superstep's extent.
  Superstep fresh;
  fresh.tile_index = pass.open.tile_index;
  fresh.physical_tile = pass.open.physical_tile;
  fresh.extent_start = pass.reach;
  pass.open = fresh;
  pass.superstep_empty = true;
}

// Closes the open superstep at the end of its sync run and adds it to its barrier.
void close_superstep(PhasePass& pass) {
  // The reference is taken after barrier_of_run returns, since that call may append to
  // pass.barriers and move its elements.
  BarrierState& barrier = pass.barriers[barrier_of_run(pass)];
  Superstep& step = pass.open;
  // This must come before the superstep is copied as latecomer, because it sets the kernel range
  // that the copy carries into build_barrier.
  close_kernels(pass, step, barrier.kernel_work);
  add_cycles(pass.tiles.back().cycles, step.cycles);
  // The first tile seeds the offset and the latecomer. After that only a strictly later arrival
  // replaces the latecomer, so a tie stays with the tile read first.
  if (barrier.tiles.empty()) {
    barrier.first_offset = step.first_offset;
    barrier.latecomer = step;
  } else if (step.arrival > barrier.latecomer.arrival) {
    barrier.latecomer = step;
  }
  barrier.first_offset = std::min(barrier.first_offset, step.first_offset);
  barrier.end_offset = std::max(barrier.end_offset, step.release);
  add_cycles(barrier.cycles, step.cycles);
  barrier.max_compute_cycles = std::max(barrier.max_compute_cycles, step.cycles.compute_cycles);
  barrier.tiles.push_back({.tile_index = step.tile_index,
                           .physical_tile = step.physical_tile,
                           .superstep_start = step.first_offset,
                           .arrival = step.arrival,
                           .release = step.release,
                           .cycles = step.cycles,
                           .wait_cycles = 0,
                           .completion_cycles = 0});
  pass.run_open = false;
  // This comes last because `step` refers to pass.open, which is overwritten here.
  start_superstep(pass);
}

// Puts one pause into its bucket: counts, sums, the longest ones (longest first, ties to the
// earlier offset) and its length for the median.
void count_pause(PhasePass& pass, const PauseRecord& pause, PauseContext context) {
  PauseBucket& bucket =
      pass.pause_buckets[(pause.gap ? pause_context_count : 0) + static_cast<std::size_t>(context)];
  PauseFigures& figures = bucket.figures;
  ++figures.count;
  figures.total_cycles += pause.cycles;
  figures.max_cycles = std::max(figures.max_cycles, pause.cycles);
  if (pause.cycles < short_pause_cycles) {
    ++bucket.short_counts[pause.cycles];
  } else {
    bucket.long_lengths.push_back(pause.cycles);
  }
  auto& longest = figures.longest;
  const auto later = [&](const Pause& kept) {
    return kept.cycles < pause.cycles ||
           (kept.cycles == pause.cycles && kept.offset > pause.offset);
  };
  // The size test comes first, so back() is not reached on an empty list. On a full list the new
  // pause must rank ahead of the last one kept, which is then dropped; on a list with room it may
  // simply go to the end.
  if (longest.size() < longest_pause_count || later(longest.back())) {
    if (longest.size() == longest_pause_count) longest.pop_back();
    longest.insert(std::ranges::find_if(longest, later), Pause{pause.offset, pause.cycles});
  }
}

// The whole pending list gets one context: a gap, an idle sample and another gap followed by
// synchronization all count as before synchronization.
void settle_pauses(PhasePass& pass, PauseContext context) {
  for (const PauseRecord& pause : pass.pending_pauses) count_pause(pass, pause, context);
  pass.pending_pauses.clear();
}

void finish_pauses(PhasePass& pass, TileFigures& tile) {
  // What is still pending had no later sample other than idle ones on this tile, so it belongs to
  // the end of the run. This also leaves the list empty for the next tile.
  settle_pauses(pass, PauseContext::EndOfRun);
  for (std::size_t b = 0; b < pass.pause_buckets.size(); ++b) {
    PauseBucket& bucket = pass.pause_buckets[b];
    if (bucket.figures.count == 0) continue;
    // The element at (count - 1) / 2 in ascending order: among the short ones when they reach
    // past it, else selected among the long ones.
    std::uint64_t wanted = (bucket.figures.count - 1) / 2;
    std::uint64_t length = 0;
    // Walks the counts while taking off the lengths passed. For 2, 2, 3, 70, 90 the wanted index
    // is 2; the two 2s bring it to 0 and the walk stops at length 3. For 2, 70, 90 it is 1, the
    // walk runs through all short lengths, and index 0 of the long ones gives 70.
    while (length < short_pause_cycles && wanted >= bucket.short_counts[length]) {
      wanted -= bucket.short_counts[length];
      ++length;
    }
    if (length < short_pause_cycles) {
      bucket.figures.median_cycles = length;
    } else {
      const auto middle = bucket.long_lengths.begin() + static_cast<std::ptrdiff_t>(wanted);
      std::ranges::nth_element(bucket.long_lengths, middle);
      bucket.figures.median_cycles = *middle;
    }
    (b >= pause_context_count ? tile.gaps[b - pause_context_count] : tile.idle[b]) =
        std::move(bucket.figures);
    // The bucket is shared by successive tiles, so its figures, counts and lengths all have to go
    // back to empty, or the next tile's median would include this tile's pauses.
    bucket.figures = PauseFigures{};
    bucket.short_counts.fill(0);
    bucket.long_lengths.clear();
  }
}

}  // namespace

// Pending pauses and open kernels are not reset here: end_tile leaves both empty. Each begin_tile
// therefore needs its end_tile before the next tile is begun.
void begin_tile(PhasePass& pass, std::uint64_t tile_index, std::uint32_t physical_tile) {
  pass.has_sample = false;
  pass.reach = 0;
  pass.run_open = false;
  pass.superstep_empty = true;
  pass.open = Superstep{};
  pass.open.physical_tile = physical_tile;
  pass.open.tile_index = tile_index;
  TileFigures& tile = pass.tiles.emplace_back();
  tile.tile_index = tile_index;
  tile.physical_tile = physical_tile;
}

void add_sample(PhasePass& pass, std::uint64_t offset, std::uint32_t length,
                const vessa_package::ProfileStep& step) {
  using vessa_package::ProfileStepKind;
  const std::uint64_t end = offset + length;
  std::uint64_t gap = 0;
  // The first sample has nothing before it, so the time ahead of it is no gap. Later gaps are
  // measured from the largest end so far, not from the sample before: with a reach of 100, offset
  // 130 gives a gap of 30 and offset 90 gives none.
  if (!pass.has_sample) {
    pass.has_sample = true;
    pass.open.extent_start = offset;
  } else if (offset > pass.reach) {
    gap = offset - pass.reach;
  }
  ++pass.tiles.back().sample_count;

  const bool sync = step.kind == ProfileStepKind::Synchronization;
  const bool continues_run =
      sync && pass.run_open && step.phase == pass.run_phase && step.epoch == pass.run_epoch;
  // A run ends at the first sample that is not synchronization of the same phase and epoch, even
  // an idle one. Closing before this sample's cycles are added puts both the sample and the gap
  // ahead of it into the next superstep.
  if (pass.run_open && !continues_run) close_superstep(pass);
  Superstep& open = pass.open;
  if (pass.superstep_empty) {
    pass.superstep_empty = false;
    open.first_offset = offset;
  }
  add_sample_cycles(open.cycles, step.kind, length, gap);
  // The gap begins at the former reach. It is queued ahead of an idle sample at the same point,
  // and before the settling below, so that a sample that is not idle settles the gap directly in
  // front of it.
  if (gap > 0) pass.pending_pauses.push_back({.offset = offset - gap, .cycles = gap, .gap = true});
  if (sync) {
    if (!continues_run) {
      pass.run_open = true;
      pass.run_phase = step.phase;
      pass.run_epoch = step.epoch;
      // Only the sample that opens the run sets the arrival; later samples of the run can only
      // push the release further out.
      open.arrival = offset;
    }
    open.release = std::max(open.release, end);
  } else if (step.kind == ProfileStepKind::Compute) {
    pass.open_kernels.push_back({kernel_number(pass, step.kernel),
                                 static_cast<std::uint32_t>(pass.tiles.size() - 1), length});
  }
  if (step.kind == ProfileStepKind::Idle) {
    pass.pending_pauses.push_back({.offset = offset, .cycles = length, .gap = false});
  } else if (!pass.pending_pauses.empty()) {
    settle_pauses(pass, context_before(step.kind));
  }
  // The reach moves last, because the gap and the start of a fresh superstep both need its value
  // from before this sample.
  pass.reach = std::max(pass.reach, end);
}

// Once the open run is closed, the rest of the tile becomes its tail. A tile that ends in
// synchronization still gets one, with zero cycles and its start and release at the reach, so the
// end of the run can be found from the tails alone.
void end_tile(PhasePass& pass) {
  TileFigures& tile = pass.tiles.back();
  if (pass.has_sample) {
    if (pass.run_open) close_superstep(pass);
    Superstep tail = pass.open;
    if (pass.superstep_empty) tail.first_offset = pass.reach;
    tail.release = pass.reach;
    close_kernels(pass, tail, pass.tail_kernels);
    add_cycles(tile.cycles, tail.cycles);
    pass.tails.push_back(tail);
  }
  finish_pauses(pass, tile);
}

namespace {

// max - total / n for n > 0 and max * n >= total, from q, r = total ÷ n and total mod n, so that no
// product can overflow: double(max - q) - double(r) / double(n), and its floor exactly.
struct Recoverable {
  double cycles = 0.0;
  std::uint64_t floor = 0;
};

// With max 10, total 25 and n 4, q is 6 and r is 1, which gives 3.75 cycles and a floor of 3. A
// nonzero remainder means that max exceeds q, so the floor's subtraction cannot go below zero.
Recoverable recoverable(std::uint64_t max, std::uint64_t total, std::uint64_t n) {
  const std::uint64_t q = total / n;
  const std::uint64_t r = total % n;
  return {static_cast<double>(max - q) - static_cast<double>(r) / static_cast<double>(n),
          max - q - (r != 0 ? 1U : 0U)};
}

std::optional<double> ratio(std::uint64_t numerator, std::uint64_t denominator) {
  // An empty result stands for an undefined quotient, and product passes that emptiness on.
  if (denominator == 0) return std::nullopt;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The mean divided by the largest: a total of 25 on 4 tiles with a largest of 10 gives 0.625, and
// evenly spread work gives 1. Without any compute there is no balance to state.
std::optional<double> load_balance(std::uint64_t total, std::uint64_t n, std::uint64_t max) {
  if (max == 0 || n == 0) return std::nullopt;
  return static_cast<double>(total) / static_cast<double>(n) / static_cast<double>(max);
}

std::optional<double> product(std::optional<double> left, std::optional<double> right) {
  if (!left || !right) return std::nullopt;
  return *left * *right;
}

// A barrier's row before the rows are ordered, with what the later steps need of it.
struct BuiltBarrier {
  BarrierFigures figures;
  // Points into pass.barriers, so that vector must not grow or be moved while rows are in use. Its
  // latecomer and kernel work are read after the row is built; its tiles have been moved into the
  // row.
  const BarrierState* state = nullptr;
  // Empty when the latecomer had no compute samples in its superstep.
  std::optional<std::uint32_t> latecomer_kernel;
  // Kernel numbers of figures.kernels, row by row.
  std::vector<std::uint32_t> kernel_numbers;
};

// An empty `barrier` marks the piece made from a tail. The start is the superstep's extent rather
// than its first sample, so a leading gap counts as part of the piece.
PathPiece path_piece(const Superstep& step, std::optional<std::uint64_t> barrier) {
  return {.barrier = barrier,
          .tile_index = step.tile_index,
          .physical_tile = step.physical_tile,
          .start = step.extent_start,
          .end = step.release,
          .cycles = step.cycles};
}

// Per kernel number, the figures of the barrier being built; `touched` lists the numbers in use.
struct KernelScratch {
  // The arrays are sized once for all kernels and reused. Only `seen` has to be 0 between
  // barriers, since a kernel's first entry overwrites its other figures; this keeps the work per
  // barrier tied to the kernels it ran.
  std::vector<std::uint64_t> total;
  std::vector<std::uint64_t> max;
  std::vector<std::uint32_t> max_tile;
  std::vector<std::uint8_t> seen;
  std::vector<std::uint32_t> touched;
};

// The row of one barrier. Moves the barrier's tiles into it.
BuiltBarrier build_barrier(const PhasePass& pass, BarrierState& state,
                           std::span<const std::uint32_t> rank, KernelScratch& scratch) {
  BuiltBarrier built;
  built.state = &state;
  BarrierFigures& row = built.figures;
  row.phase = state.phase;
  row.epoch = state.epoch;
  row.occurrence = state.occurrence;
  row.tile_count = state.tiles.size();
  row.first_offset = state.first_offset;
  row.end_offset = state.end_offset;
  row.span_cycles = state.end_offset - state.first_offset;
  const std::uint64_t last = state.latecomer.arrival;
  row.last_arrival = last;
  row.latecomer_tile_index = state.latecomer.tile_index;
  row.latecomer_tile = state.latecomer.physical_tile;
  row.cycles = state.cycles;
  row.max_compute_cycles = state.max_compute_cycles;
  row.tiles = std::move(state.tiles);
  for (BarrierTile& tile : row.tiles) {
    // A tile waits from its arrival until the last arrival or its own release, whichever is
    // earlier; what remains up to its release is completion. With the last arrival at 100, a tile
    // arriving at 70 and released at 110 waits 30 and completes in 10, while one released at 90
    // waits 20 and has no completion.
    const std::uint64_t left = std::min(tile.release, last);
    tile.wait_cycles = left > tile.arrival ? left - tile.arrival : 0;
    const std::uint64_t after = std::max(last, tile.arrival);
    tile.completion_cycles = tile.release > after ? tile.release - after : 0;
    row.wait_cycles += tile.wait_cycles;
    row.completion_cycles += tile.completion_cycles;
  }
  // At least 1, because close_superstep adds a tile to each barrier it obtains. The divisions by n
  // below rely on that.
  const std::uint64_t n = row.tile_count;
  const std::uint64_t compute = row.cycles.compute_cycles;
  row.load_balance = load_balance(compute, n, row.max_compute_cycles);
  row.communication_efficiency = ratio(row.max_compute_cycles, row.span_cycles);
  row.parallel_efficiency = product(row.load_balance, row.communication_efficiency);
  const Recoverable saved = recoverable(row.max_compute_cycles, compute, n);
  row.recoverable_cycles = saved.cycles;
  row.recoverable_floor = saved.floor;

  // The tiles' kernels in report order: the first tile with the largest cycles holds them.
  for (const KernelWork& work : state.kernel_work) {
    if (scratch.seen[work.kernel] == 0) {
      scratch.seen[work.kernel] = 1;
      scratch.touched.push_back(work.kernel);
      scratch.total[work.kernel] = 0;
      scratch.max[work.kernel] = work.cycles;
      scratch.max_tile[work.kernel] = work.tile;
    } else if (work.cycles > scratch.max[work.kernel]) {
      scratch.max[work.kernel] = work.cycles;
      scratch.max_tile[work.kernel] = work.tile;
    }
    scratch.total[work.kernel] += work.cycles;
  }
  std::ranges::sort(scratch.touched, {}, [&](std::uint32_t kernel) { return rank[kernel]; });
  row.kernels.reserve(scratch.touched.size());
  // Copied in the same order as the rows, so finish_phases can add row figures to per-kernel sums
  // by number instead of looking up text.
  built.kernel_numbers = scratch.touched;
  for (const std::uint32_t kernel : scratch.touched) {
    // Needs pass.tiles still in place, so rows are built before finish_phases moves the tiles into
    // the report.
    const TileFigures& holder = pass.tiles[scratch.max_tile[kernel]];
    // The mean spreads over all tiles of the barrier, including those that did not run the kernel:
    // 30 and 10 cycles on two of four tiles give a mean of 10 and 20 recoverable cycles.
    const std::uint64_t total = scratch.total[kernel];
    row.kernels.push_back(
        {.kernel = pass.kernel_names[kernel],
         .compute_cycles = total,
         .max_cycles = scratch.max[kernel],
         .max_tile_index = holder.tile_index,
         .max_physical_tile = holder.physical_tile,
         .mean_cycles = static_cast<double>(total) / static_cast<double>(n),
         .recoverable_cycles = recoverable(scratch.max[kernel], total, n).cycles});
    scratch.seen[kernel] = 0;
  }
  scratch.touched.clear();

  // The latecomer's largest kernel: most cycles, then the smaller text.
  std::uint64_t best_cycles = 0;
  for (std::size_t w = state.latecomer.kernels_begin; w < state.latecomer.kernels_end; ++w) {
    const KernelWork& work = state.kernel_work[w];
    if (!built.latecomer_kernel || work.cycles > best_cycles ||
        (work.cycles == best_cycles && rank[work.kernel] < rank[*built.latecomer_kernel])) {
      built.latecomer_kernel = work.kernel;
      best_cycles = work.cycles;
    }
  }
  if (built.latecomer_kernel) row.latecomer_kernel = pass.kernel_names[*built.latecomer_kernel];
  return built;
}

}  // namespace

PhaseReport finish_phases(PhasePass&& pass, const std::set<std::uint32_t>& phases) {
  PhaseReport report;
  const std::size_t kernel_count = pass.kernel_names.size();

  // Kernel numbers follow first appearance; rows list kernels by text.
  std::vector<std::uint32_t> by_text(kernel_count);
  std::iota(by_text.begin(), by_text.end(), 0U);
  std::ranges::sort(by_text, {}, [&](std::uint32_t kernel) -> std::string_view {
    return pass.kernel_names[kernel];
  });
  std::vector<std::uint32_t> rank(kernel_count);
  // The inverse of by_text, so later sorts compare integers instead of strings. For names b, a in
  // order of appearance, by_text is 1, 0 and rank is 1, 0.
  for (std::uint32_t i = 0; i < kernel_count; ++i) rank[by_text[i]] = i;

  KernelScratch scratch{.total = std::vector<std::uint64_t>(kernel_count),
                        .max = std::vector<std::uint64_t>(kernel_count),
                        .max_tile = std::vector<std::uint32_t>(kernel_count),
                        .seen = std::vector<std::uint8_t>(kernel_count),
                        .touched = {}};
  std::vector<BuiltBarrier> built;
  for (BarrierState& state : pass.barriers) {
    // The phase filter limits barrier rows and what is summed from them. Tails, the tiles' own
    // cycles and the kernels' total cycles still cover everything that was read.
    if (!phases.empty() && !phases.contains(state.phase)) continue;
    built.push_back(build_barrier(pass, state, rank, scratch));
  }
  // (phase, epoch, occurrence) is unique, so the order is total.
  std::ranges::sort(built, [](const BuiltBarrier& left, const BuiltBarrier& right) {
    const BarrierFigures& l = left.figures;
    const BarrierFigures& r = right.figures;
    return std::tie(l.last_arrival, l.phase, l.epoch, l.occurrence) <
           std::tie(r.last_arrival, r.phase, r.epoch, r.occurrence);
  });

  // Tiles: where each report index sits among the tiles kept.
  report.tiles = std::move(pass.tiles);
  // Sizing by the last tile works because tiles were added in report order, so its index is the
  // largest. Slots of tiles that were not kept hold 0 but are not looked up, as barrier members
  // come from kept tiles.
  std::vector<std::size_t> position(report.tiles.empty() ? 0 : report.tiles.back().tile_index + 1);
  for (std::size_t i = 0; i < report.tiles.size(); ++i) position[report.tiles[i].tile_index] = i;

  std::vector<std::uint64_t> kernel_max(kernel_count, 0);
  std::vector<double> kernel_recoverable(kernel_count, 0.0);
  std::vector<std::uint64_t> kernel_delay(kernel_count, 0);
  std::vector<std::uint64_t> kernel_path(kernel_count, 0);
  RunFigures& run = report.run;
  CriticalPath& path = report.critical_path;
  // `kernels` must be the list that the step's range indexes: the barrier's kernel_work for a
  // latecomer, tail_kernels for a tail.
  const auto add_to_path = [&](const Superstep& step, std::optional<std::uint64_t> barrier,
                               const std::vector<KernelWork>& kernels) {
    path.pieces.push_back(path_piece(step, barrier));
    for (std::size_t w = step.kernels_begin; w < step.kernels_end; ++w) {
      kernel_path[kernels[w].kernel] += kernels[w].cycles;
    }
  };
  report.barriers.reserve(built.size());
  for (std::size_t k = 0; k < built.size(); ++k) {
    BuiltBarrier& barrier = built[k];
    const BarrierFigures& row = barrier.figures;
    run.wait_cycles += row.wait_cycles;
    run.completion_cycles += row.completion_cycles;
    run.compute_cycles += row.cycles.compute_cycles;
    run.max_compute_cycles += row.max_compute_cycles;
    run.recoverable_cycles += row.recoverable_cycles;
    run.recoverable_floor += row.recoverable_floor;
    for (const BarrierTile& member : row.tiles) {
      TileFigures& tile = report.tiles[position[member.tile_index]];
      tile.wait_cycles += member.wait_cycles;
      tile.completion_cycles += member.completion_cycles;
      ++tile.barrier_count;
      if (member.tile_index == row.latecomer_tile_index) ++tile.latecomer_count;
      // No compute in the barrier means a mean of 0, so the tile's imbalance is left alone rather
      // than divided by it.
      if (row.cycles.compute_cycles == 0) continue;
      const double mean =
          static_cast<double>(row.cycles.compute_cycles) / static_cast<double>(row.tile_count);
      const double imbalance = static_cast<double>(member.cycles.compute_cycles) / mean;
      // A strict comparison keeps the earliest barrier on a tie. With 80 cycles on four tiles the
      // mean is 20, so a tile with 30 has an imbalance of 1.5.
      if (!tile.largest_imbalance || imbalance > *tile.largest_imbalance) {
        tile.largest_imbalance = imbalance;
        tile.largest_imbalance_barrier = k;
      }
    }
    for (std::size_t i = 0; i < row.kernels.size(); ++i) {
      kernel_max[barrier.kernel_numbers[i]] += row.kernels[i].max_cycles;
      kernel_recoverable[barrier.kernel_numbers[i]] += row.kernels[i].recoverable_cycles;
    }
    // The barrier's whole wait, summed over its tiles, is charged to the one kernel that took most
    // of the latecomer's compute.
    if (barrier.latecomer_kernel) kernel_delay[*barrier.latecomer_kernel] += row.wait_cycles;
    add_to_path(barrier.state->latecomer, k, barrier.state->kernel_work);
    // `row` refers to these figures, so they are moved out only after their last use. Pushing
    // every built row in order also makes k the barrier's index in the report.
    report.barriers.push_back(std::move(barrier.figures));
  }

  run.tile_count = report.tiles.size();
  const Superstep* last_tail = nullptr;
  for (const Superstep& tail : pass.tails) {
    // On equal releases the tail read first is kept. It closes the critical path, and its release
    // is the span of the run, counted from offset 0.
    if (last_tail == nullptr || tail.release > last_tail->release) last_tail = &tail;
  }
  for (const TileFigures& tile : report.tiles) {
    if (tile.sample_count > 0) ++run.active_tile_count;
    if (tile.barrier_count > 0) ++run.barrier_tile_count;
  }
  if (last_tail != nullptr) {
    run.span_cycles = last_tail->release;
    add_to_path(*last_tail, std::nullopt, pass.tail_kernels);
  }
  run.load_balance =
      load_balance(run.compute_cycles, run.barrier_tile_count, run.max_compute_cycles);
  run.communication_efficiency = ratio(run.max_compute_cycles, run.span_cycles);
  run.parallel_efficiency = product(run.load_balance, run.communication_efficiency);

  // The path's pieces chained forwards in time from the origin.
  std::uint64_t cursor = 0;
  for (const PathPiece& piece : path.pieces) {
    // Compares each start with the end of the piece before. After a piece ending at 100, a start
    // at 120 adds 20 uncovered cycles, and a start at 90 adds 10 cycles of overlap.
    if (piece.start >= cursor) {
      path.uncovered_cycles += piece.start - cursor;
    } else {
      path.overlap_cycles += cursor - piece.start;
    }
    path.uncovered_cycles += piece.cycles.gap_cycles;
    path.cycles += sample_cycles(piece.cycles);
    // The cursor is set to the piece's end even if that lies before the former cursor, so each
    // step compares neighbouring pieces only.
    cursor = piece.end;
  }

  std::vector<std::uint64_t> kernel_total(kernel_count, 0);
  for (const KernelWork& work : pass.tail_kernels) kernel_total[work.kernel] += work.cycles;
  // Runs over all barriers, including those the phase filter left out; their kernel_work is intact
  // because build_barrier moves only the tiles.
  for (const BarrierState& state : pass.barriers) {
    for (const KernelWork& work : state.kernel_work) kernel_total[work.kernel] += work.cycles;
  }
  report.kernels.reserve(kernel_count);
  for (const std::uint32_t kernel : by_text) {
    // The divisor is at least 1 here: a kernel is only numbered for a compute sample, and the tile
    // that had it counts as active.
    const double mean =
        static_cast<double>(kernel_total[kernel]) / static_cast<double>(run.active_tile_count);
    // The names are moved out, so this has to follow every other use of kernel_names. The path
    // imbalance is signed: it is negative for a kernel with less time on the path than its mean
    // per tile.
    report.kernels.push_back(
        {.kernel = std::move(pass.kernel_names[kernel]),
         .compute_cycles = kernel_total[kernel],
         .mean_cycles_per_tile = mean,
         .max_cycles = kernel_max[kernel],
         .recoverable_cycles = kernel_recoverable[kernel],
         .delay_cycles = kernel_delay[kernel],
         .critical_path_cycles = kernel_path[kernel],
         .critical_path_imbalance = static_cast<double>(kernel_path[kernel]) - mean});
  }
  return report;
}

PhaseReport phases(const vessa_package::ProfileReport& report, const Query& filters) {
  // The placement: the common timeline of the whole report, whichever tiles are kept.
  const std::uint32_t origin = cycle_origin(report);
  PhasePass pass;
  for (std::size_t i = 0; i < report.tiles.size(); ++i) {
    const auto& tile = report.tiles[i];
    // Tiles are filtered by physical number but keep their index `i` in the report, so indexes in
    // the result have holes where tiles were skipped.
    if (!filters.tiles.empty() && !filters.tiles.contains(tile.physical_tile)) continue;
    begin_tile(pass, i, tile.physical_tile);
    for (const auto& sample : tile.samples) {
      prefetch_sample_ahead(sample);
      add_sample(pass, timeline_offset(sample.start_cycle, origin), duration(sample), sample.step);
    }
    end_tile(pass);
  }
  return finish_phases(std::move(pass), filters.phases);
}

// Returns positions in analysis.tiles, not report indexes. Tiles most often last come first, then
// those that waited less; the stable sort keeps tile order on ties. Counts 3, 3, 1 with waits 50,
// 20, 0 give the order 1, 0, 2.
std::vector<std::size_t> tiles_by_lateness(const PhaseReport& analysis) {
  std::vector<std::size_t> order(analysis.tiles.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t left, std::size_t right) {
    const TileFigures& l = analysis.tiles[left];
    const TileFigures& r = analysis.tiles[right];
    if (l.latecomer_count != r.latecomer_count) return l.latecomer_count > r.latecomer_count;
    return l.wait_cycles < r.wait_cycles;
  });
  return order;
}

}  // namespace vessa_profile
