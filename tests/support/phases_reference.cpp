/*
 * Recomputes a phase analysis by plain rescans and ordered maps, and compares the library's result
 * with it figure by figure. Samples become offsets, gaps and supersteps per tile; supersteps
 * sharing phase, epoch and occurrence are grouped into barriers; the sorted barrier rows are then
 * summed into tile, kernel, run and critical path figures. The groups and rows hold pointers into
 * the tiles' superstep vectors, so those must not change once grouping starts. The check renders
 * both analyses as text lines to name the first difference, then tests identities on the library's
 * result itself.
 */
#include "phases_reference.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "oracle.hpp"

namespace vessa_test {
namespace {

using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_profile::BarrierFigures;
using vessa_profile::BarrierKernel;
using vessa_profile::BarrierTile;
using vessa_profile::KernelFigures;
using vessa_profile::PathPiece;
using vessa_profile::Pause;
using vessa_profile::PauseContext;
using vessa_profile::PauseFigures;
using vessa_profile::PhaseReport;
using vessa_profile::Query;
using vessa_profile::StepCycles;
using vessa_profile::TileFigures;

using KernelCycles = std::map<std::string, std::uint64_t, TextBefore>;

// A sample with its cycles counted from the report's origin. Offsets are 64 bits wide, so an end
// past the 32-bit range does not wrap.
struct Placed {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  ProfileStepKind kind{};
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kernel;
};

// A superstep (or the tail) of one tile, by sample index.
struct Step {
  std::uint64_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t occurrence = 0;
  // Where the step's share of the tile's time begins: the largest end before its first sample, or
  // that sample's own offset for the tile's first step. A gap ahead of the step therefore lies
  // inside its extent.
  std::uint64_t extent_start = 0;
  std::uint64_t first_offset = 0;
  // Offset of the first sample in the closing sync run. It stays 0 for a tail, which has no such
  // run.
  std::uint64_t arrival = 0;
  // Largest end in the closing sync run; for a tail, the largest end on the whole tile.
  std::uint64_t release = 0;
  StepCycles cycles;
  // Compute cycles by kernel; other kinds of sample add no entry.
  KernelCycles kernels;
};

struct Tile {
  // Position in the report, which differs from the position among the kept tiles once a tile
  // filter applies.
  std::uint64_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::vector<Placed> samples;
  // gaps[k]: how far sample k starts after the largest end of samples 0..k-1 (0 for k = 0).
  std::vector<std::uint64_t> gaps;
  std::vector<Step> supersteps;
  // Meaningful for a tile with samples.
  Step tail;
  std::uint64_t end = 0;
};

// Scans all earlier samples because they may overlap: after ends of 50 and then 30, the tile is
// covered up to 50, not 30. Index 0 gives 0.
std::uint64_t largest_end_before(const Tile& tile, std::size_t index) {
  std::uint64_t largest = 0;
  for (std::size_t j = 0; j < index; ++j) largest = std::max(largest, tile.samples[j].end);
  return largest;
}

// Adds a sample of `kind` and `length` after a gap of `gap` cycles.
void count(StepCycles& cycles, ProfileStepKind kind, std::uint64_t length, std::uint64_t gap) {
  cycles.gap_cycles += gap;
  if (kind == ProfileStepKind::Compute) cycles.compute_cycles += length;
  if (kind == ProfileStepKind::Exchange) cycles.exchange_cycles += length;
  if (kind == ProfileStepKind::Synchronization) cycles.synchronization_cycles += length;
  if (kind == ProfileStepKind::Idle) cycles.idle_cycles += length;
}

// The samples [begin, last] as one superstep of `tile`.
Step make_step(const Tile& tile, std::size_t begin, std::size_t last) {
  Step step;
  step.tile_index = tile.tile_index;
  step.physical_tile = tile.physical_tile;
  // If the samples before `begin` end at 100 and sample `begin` starts at 110, the extent starts
  // at 100, first_offset is 110 and the 10 cycles between them are counted as a gap of this step.
  step.extent_start = begin == 0 ? tile.samples[0].offset : largest_end_before(tile, begin);
  step.first_offset = tile.samples[begin].offset;
  for (std::size_t k = begin; k <= last; ++k) {
    const Placed& sample = tile.samples[k];
    const std::uint64_t length = sample.end - sample.offset;
    count(step.cycles, sample.kind, length, tile.gaps[k]);
    // The entry is made even for a sample of zero length, so such a kernel is still listed, with 0
    // cycles.
    if (sample.kind == ProfileStepKind::Compute) step.kernels[sample.kernel] += length;
  }
  return step;
}

// Places the samples, then derives gaps and the tile's end, then cuts the list into supersteps at
// the sync runs. What follows the last run becomes the tail. The gaps must be complete before the
// cutting, since make_step reads them.
Tile read_tile(const ProfileReport& report, std::size_t index, std::uint32_t origin) {
  Tile tile;
  tile.tile_index = index;
  tile.physical_tile = report.tiles[index].physical_tile;
  for (const auto& sample : report.tiles[index].samples) {
    Placed placed;
    // Reducing the difference to 32 bits carries it across a wrap of the cycle counter: a start of
    // 5 with an origin of 0xFFFFFFFB gives an offset of 10.
    placed.offset = static_cast<std::uint32_t>(sample.start_cycle - origin);
    // The length is reduced in the same way but added in 64 bits, so the end is not below the
    // offset.
    placed.end = placed.offset + static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    placed.kind = sample.step.kind;
    placed.phase = sample.step.phase;
    placed.epoch = sample.step.epoch;
    placed.kernel = sample.step.kernel;
    tile.samples.push_back(placed);
  }
  const std::size_t n = tile.samples.size();
  for (std::size_t k = 0; k < n; ++k) {
    // A sample that starts inside earlier ones has gap 0. The first sample has gap 0 as well, even
    // when it starts after the origin; that lead shows up in the critical path as uncovered time.
    const std::uint64_t before = largest_end_before(tile, k);
    tile.gaps.push_back(k > 0 && tile.samples[k].offset > before ? tile.samples[k].offset - before
                                                                 : 0);
    tile.end = std::max(tile.end, tile.samples[k].end);
  }
  // Sync runs: a sync sample starts one unless the sample before it is a sync sample of the
  // same (phase, epoch).
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> runs_seen;
  // `begin` is the first sample not yet in a superstep, `k` the one being looked at.
  std::size_t begin = 0;
  std::size_t k = 0;
  while (k < n) {
    if (tile.samples[k].kind != ProfileStepKind::Synchronization) {
      ++k;
      continue;
    }
    const std::size_t run_first = k;
    // Both phase and epoch must match for the run to go on. Adjacent sync samples of (1,0), (1,0)
    // and (2,0) give two supersteps, the second made of the last sample alone.
    while (k + 1 < n && tile.samples[k + 1].kind == ProfileStepKind::Synchronization &&
           tile.samples[k + 1].phase == tile.samples[run_first].phase &&
           tile.samples[k + 1].epoch == tile.samples[run_first].epoch) {
      ++k;
    }
    Step step = make_step(tile, begin, k);
    step.phase = tile.samples[run_first].phase;
    step.epoch = tile.samples[run_first].epoch;
    // The old count is the occurrence, so the first run of a pair is 0. A run of another pair in
    // between makes the next run of this pair occurrence 1.
    step.occurrence = runs_seen[{step.phase, step.epoch}]++;
    step.arrival = tile.samples[run_first].offset;
    // Takes the largest end, because with overlapping samples the last one in the run need not end
    // last.
    for (std::size_t j = run_first; j <= k; ++j) {
      step.release = std::max(step.release, tile.samples[j].end);
    }
    tile.supersteps.push_back(step);
    ++k;
    begin = k;
  }
  if (n > 0) {
    // Samples are left over after the last sync run, or the tile has no sync run at all.
    if (begin < n) {
      tile.tail = make_step(tile, begin, n - 1);
    } else {
      // The last sample closed a superstep. The empty tail starts at the tile's largest end and,
      // by the release set below, ends there too, so it adds a piece of length 0 to the path.
      Step empty;
      empty.tile_index = tile.tile_index;
      empty.physical_tile = tile.physical_tile;
      empty.extent_start = largest_end_before(tile, n);
      tile.tail = empty;
    }
    tile.tail.release = tile.end;
  }
  return tile;
}

std::optional<double> quotient(std::uint64_t numerator, std::uint64_t denominator) {
  // A zero denominator gives an absent figure, not an infinity or NaN.
  if (denominator == 0) return std::nullopt;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The product of two figures, absent when either is.
std::optional<double> both(std::optional<double> left, std::optional<double> right) {
  if (!left.has_value() || !right.has_value()) return std::nullopt;
  return left.value() * right.value();
}

// max - total / n, as the header states it: q, r = total ÷ n, total mod n.
double saved_cycles(std::uint64_t max, std::uint64_t total, std::uint64_t n) {
  // The whole parts are subtracted as integers first, so large counts lose no precision there. For
  // max 10, total 25 and n 3 this is 10 - 8 = 2, less 1/3, about 1.67. It needs n above 0 and a
  // max no smaller than the mean, or the unsigned subtraction would wrap.
  const std::uint64_t whole = max - total / n;
  return static_cast<double>(whole) - static_cast<double>(total % n) / static_cast<double>(n);
}

// Takes the pauses by value because it reorders and cuts them to find the longest.
PauseFigures pause_figures(std::vector<Pause> pauses) {
  PauseFigures figures;
  figures.count = pauses.size();
  // With no pauses there is no median or largest length to read, so those figures keep their
  // defaults.
  if (pauses.empty()) return figures;
  std::vector<std::uint64_t> lengths;
  for (const Pause& pause : pauses) {
    figures.total_cycles += pause.cycles;
    lengths.push_back(pause.cycles);
  }
  std::sort(lengths.begin(), lengths.end());
  // The lower median: of four sorted lengths the second, of five the third. It is thus a length
  // that occurs, without averaging.
  figures.median_cycles = lengths[(lengths.size() - 1) / 2];
  figures.max_cycles = lengths.back();
  // Longest first, and among equal lengths the earlier offset first, so that which pauses survive
  // the cut below is fixed.
  std::stable_sort(pauses.begin(), pauses.end(), [](const Pause& l, const Pause& r) {
    if (l.cycles != r.cycles) return l.cycles > r.cycles;
    return l.offset < r.offset;
  });
  pauses.resize(std::min(pauses.size(), vessa_profile::longest_pause_count));
  figures.longest = pauses;
  return figures;
}

PauseContext context_of(ProfileStepKind kind) {
  if (kind == ProfileStepKind::Synchronization) return PauseContext::BeforeSynchronization;
  if (kind == ProfileStepKind::Exchange) return PauseContext::BeforeExchange;
  // Reached for every remaining kind. context_from skips idle samples, so an idle one does not end
  // up here as compute.
  return PauseContext::BeforeCompute;
}

// The context of a pause followed by samples from index `from` on.
PauseContext context_from(const Tile& tile, std::size_t from) {
  // Idle samples are passed over: a pause followed by idle, idle and exchange counts as before an
  // exchange.
  for (std::size_t k = from; k < tile.samples.size(); ++k) {
    if (tile.samples[k].kind != ProfileStepKind::Idle) return context_of(tile.samples[k].kind);
  }
  // Nothing but idle samples follows, or `from` is already past the last sample.
  return PauseContext::EndOfRun;
}

TileFigures tile_figures(const Tile& tile) {
  TileFigures figures;
  figures.tile_index = tile.tile_index;
  figures.physical_tile = tile.physical_tile;
  figures.sample_count = tile.samples.size();
  std::array<std::vector<Pause>, vessa_profile::pause_context_count> idle;
  std::array<std::vector<Pause>, vessa_profile::pause_context_count> gaps;
  for (std::size_t k = 0; k < tile.samples.size(); ++k) {
    const Placed& sample = tile.samples[k];
    const std::uint64_t length = sample.end - sample.offset;
    count(figures.cycles, sample.kind, length, tile.gaps[k]);
    // The gap lies ahead of sample k, so the search for its context starts at k itself. If that
    // sample is idle, the gap takes the context of the work after it.
    if (tile.gaps[k] > 0) {
      gaps[static_cast<std::size_t>(context_from(tile, k))].push_back(
          {sample.offset - tile.gaps[k], tile.gaps[k]});
    }
    // An idle sample is a pause itself, so its context is looked for from the next sample on.
    if (sample.kind == ProfileStepKind::Idle) {
      idle[static_cast<std::size_t>(context_from(tile, k + 1))].push_back({sample.offset, length});
    }
  }
  for (std::size_t c = 0; c < vessa_profile::pause_context_count; ++c) {
    figures.idle[c] = pause_figures(idle[c]);
    figures.gaps[c] = pause_figures(gaps[c]);
  }
  return figures;
}

// `barrier` is the row's index in sorted order, absent for the tail that ends the path.
PathPiece piece_of(const Step& step, std::optional<std::uint64_t> barrier) {
  PathPiece piece;
  piece.barrier = barrier;
  piece.tile_index = step.tile_index;
  piece.physical_tile = step.physical_tile;
  piece.start = step.extent_start;
  piece.end = step.release;
  piece.cycles = step.cycles;
  return piece;
}

// A text in quotes with every byte outside printable ASCII as \xNN.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    // Without the unsigned cast, a byte of 0x80 or above could be negative where char is signed,
    // pass for a large number in the format and print more than two digits.
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped too, a quote as \x22, so the closing quote is
    // unmistakable and two different texts do not render alike.
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string hex(double value) {
  char buffer[64];
  // Hexadecimal notation keeps the full value, so doubles that differ in the last bit differ in
  // text. Rounded decimals could hide that.
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}

std::string text(const std::optional<double>& value) {
  return value ? hex(*value) : std::string("absent");
}

// For optional integers. The overloads for double and string are not templates and win for their
// types; without the one for double, std::to_string would round to six decimals.
template <typename T>
std::string text(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("absent");
}

std::string text(const std::optional<std::string>& value) {
  return value ? quoted(*value) : std::string("absent");
}

// A barrier's row and its latecomer's superstep.
struct Row {
  BarrierFigures figures;
  // Points into a tile's supersteps, so a row is usable only while those tiles live unchanged.
  const Step* latecomer = nullptr;
};

using BarrierKeyTuple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// Expects at least one member, in report order; that order decides ties here and the order of the
// barrier's tiles.
Row barrier_row(const BarrierKeyTuple& key, const std::vector<const Step*>& members) {
  Row row;
  BarrierFigures& b = row.figures;
  b.phase = std::get<0>(key);
  b.epoch = std::get<1>(key);
  b.occurrence = std::get<2>(key);
  b.tile_count = members.size();
  b.last_arrival = 0;
  for (const Step* step : members) b.last_arrival = std::max(b.last_arrival, step->arrival);
  // The first member with the largest arrival: with arrivals 40, 70 and 70 it is the second. The
  // barrier's maximum must be known before this search.
  for (const Step* step : members) {
    if (step->arrival == b.last_arrival) {
      row.latecomer = step;
      break;
    }
  }
  // Seeded with a real member, since a minimum taken from 0 would stay 0.
  b.first_offset = members.front()->first_offset;
  for (const Step* step : members) {
    b.first_offset = std::min(b.first_offset, step->first_offset);
    b.end_offset = std::max(b.end_offset, step->release);
  }
  b.span_cycles = b.end_offset - b.first_offset;
  b.latecomer_tile_index = row.latecomer->tile_index;
  b.latecomer_tile = row.latecomer->physical_tile;
  std::map<std::string, BarrierKernel, TextBefore> kernels;
  for (const Step* step : members) {
    BarrierTile t;
    t.tile_index = step->tile_index;
    t.physical_tile = step->physical_tile;
    t.superstep_start = step->first_offset;
    t.arrival = step->arrival;
    t.release = step->release;
    t.cycles = step->cycles;
    // A tile waits from its arrival until the last arrival, or until its own release if that is
    // sooner; the rest of its sync run is completion. With the last arrival at 100, a run from 60
    // to 130 waits 40 and completes for 30, while a run from 60 to 80 waits 20 and completes for
    // 0.
    const std::uint64_t leaves = std::min(step->release, b.last_arrival);
    t.wait_cycles = leaves > step->arrival ? leaves - step->arrival : 0;
    const std::uint64_t from = std::max(b.last_arrival, step->arrival);
    t.completion_cycles = step->release > from ? step->release - from : 0;
    b.wait_cycles += t.wait_cycles;
    b.completion_cycles += t.completion_cycles;
    b.cycles.compute_cycles += t.cycles.compute_cycles;
    b.cycles.exchange_cycles += t.cycles.exchange_cycles;
    b.cycles.synchronization_cycles += t.cycles.synchronization_cycles;
    b.cycles.idle_cycles += t.cycles.idle_cycles;
    b.cycles.gap_cycles += t.cycles.gap_cycles;
    b.max_compute_cycles = std::max(b.max_compute_cycles, t.cycles.compute_cycles);
    b.tiles.push_back(t);
    for (const auto& entry : step->kernels) {
      const std::string& kernel = entry.first;
      const std::uint64_t cycles = entry.second;
      auto [it, fresh] = kernels.try_emplace(kernel);
      BarrierKernel& k = it->second;
      // `fresh` lets the first tile take the maximum even with 0 cycles, so the tile fields are
      // set. On a tie the earlier tile keeps it.
      if (fresh || cycles > k.max_cycles) {
        k.max_cycles = cycles;
        k.max_tile_index = step->tile_index;
        k.max_physical_tile = step->physical_tile;
      }
      k.compute_cycles += cycles;
    }
  }
  const std::uint64_t n = b.tile_count;
  for (auto& entry : kernels) {
    const std::string& kernel = entry.first;
    auto& k = entry.second;
    k.kernel = kernel;
    // The mean is over the barrier's tiles, including those that do not run the kernel. A kernel
    // with 30 cycles on one of three tiles has mean 10 and 20 recoverable cycles.
    k.mean_cycles = static_cast<double>(k.compute_cycles) / static_cast<double>(n);
    k.recoverable_cycles = saved_cycles(k.max_cycles, k.compute_cycles, n);
    b.kernels.push_back(k);
  }
  // Without compute cycles there is no balance to state, and the parallel efficiency is then
  // absent too.
  if (b.max_compute_cycles > 0) {
    b.load_balance = static_cast<double>(b.cycles.compute_cycles) / static_cast<double>(n) /
                     static_cast<double>(b.max_compute_cycles);
  }
  b.communication_efficiency = quotient(b.max_compute_cycles, b.span_cycles);
  b.parallel_efficiency = both(b.load_balance, b.communication_efficiency);
  // Compute cycles of 10, 8 and 7 give 10 - 25/3, about 1.67, here, and 10 - 8 - 1 = 1 for the
  // floor, which is worked out in integers alone.
  b.recoverable_cycles = saved_cycles(b.max_compute_cycles, b.cycles.compute_cycles, n);
  // max C - ΣC / n, floored: max C exactly when n divides ΣC.
  b.recoverable_floor = b.max_compute_cycles - b.cycles.compute_cycles / n -
                        (b.cycles.compute_cycles % n == 0 ? 0 : 1);
  // The latecomer's kernel with the most cycles, the first in map order on a tie. It stays absent
  // when the latecomer's superstep has no compute sample.
  std::uint64_t best = 0;
  for (const auto& entry : row.latecomer->kernels) {
    const std::string& kernel = entry.first;
    const std::uint64_t cycles = entry.second;
    if (!b.latecomer_kernel || cycles > best) {
      b.latecomer_kernel = kernel;
      best = cycles;
    }
  }
  return row;
}

// A barrier's figures added to the figures of the tiles that take part in it, the r-th row.
void count_tiles(std::vector<TileFigures>& tiles, const BarrierFigures& b, std::size_t r) {
  for (const BarrierTile& t : b.tiles) {
    // Matched by report index, because a tile filter can leave gaps in the indices and they cannot
    // serve as positions in `tiles`.
    for (TileFigures& tile : tiles) {
      if (tile.tile_index != t.tile_index) continue;
      tile.wait_cycles += t.wait_cycles;
      tile.completion_cycles += t.completion_cycles;
      tile.barrier_count += 1;
      if (t.tile_index == b.latecomer_tile_index) tile.latecomer_count += 1;
      // The mean below would be 0. The waits and counts above still apply to such a barrier.
      if (b.cycles.compute_cycles == 0) continue;
      const double mean =
          static_cast<double>(b.cycles.compute_cycles) / static_cast<double>(b.tile_count);
      // With 30 and 10 compute cycles on two tiles the mean is 20 and the ratios are 1.5 and 0.5.
      const double ratio = static_cast<double>(t.cycles.compute_cycles) / mean;
      // The strict comparison keeps the earliest row among equal ratios.
      if (!tile.largest_imbalance.has_value() || ratio > tile.largest_imbalance.value()) {
        tile.largest_imbalance = ratio;
        tile.largest_imbalance_barrier = r;
      }
    }
  }
}

// Needs the run's sums over the barriers, its barrier tile count and its span, so it is called
// after they are set. Without a barrier or compute in one, the load balance is absent.
void run_ratios(vessa_profile::RunFigures& run) {
  if (run.max_compute_cycles > 0 && run.barrier_tile_count > 0) {
    run.load_balance = static_cast<double>(run.compute_cycles) /
                       static_cast<double>(run.barrier_tile_count) /
                       static_cast<double>(run.max_compute_cycles);
  }
  run.communication_efficiency = quotient(run.max_compute_cycles, run.span_cycles);
  run.parallel_efficiency = both(run.load_balance, run.communication_efficiency);
}

// The path's totals: its pieces one after the other from the origin.
void chain(vessa_profile::CriticalPath& path) {
  // Each piece is set against the end of the one before it, the first against the origin. Pieces
  // from 10 to 50 and from 40 to 90 leave 10 cycles uncovered at the start and overlap by 10.
  std::uint64_t previous_end = 0;
  for (const PathPiece& piece : path.pieces) {
    if (piece.start >= previous_end) {
      path.uncovered_cycles += piece.start - previous_end;
    } else {
      path.overlap_cycles += previous_end - piece.start;
    }
    const StepCycles& c = piece.cycles;
    // Gaps inside a piece lie within its extent but belong to no sample, so they count as
    // uncovered.
    path.uncovered_cycles += c.gap_cycles;
    path.cycles += c.compute_cycles + c.exchange_cycles + c.synchronization_cycles + c.idle_cycles;
    previous_end = piece.end;
  }
}

}  // namespace

PhaseReport reference_phases(const ProfileReport& report, const Query& filters) {
  // Taken from the whole report before filtering, so choosing tiles does not shift the offsets.
  const std::uint32_t origin = oracle_cycle_origin(report);
  std::vector<Tile> tiles;
  for (std::size_t index = 0; index < report.tiles.size(); ++index) {
    const std::uint32_t physical = report.tiles[index].physical_tile;
    // An empty filter keeps every tile. The report index is passed on, so kept tiles retain it.
    if (!filters.tiles.empty() && filters.tiles.count(physical) == 0) continue;
    tiles.push_back(read_tile(report, index, origin));
  }

  PhaseReport result;
  for (const Tile& tile : tiles) result.tiles.push_back(tile_figures(tile));

  // Barriers: every tile's n-th sync run of one (phase, epoch), in report order.
  std::map<BarrierKeyTuple, std::vector<const Step*>> barriers;
  for (const Tile& tile : tiles) {
    for (const Step& step : tile.supersteps) {
      // The phase filter removes barriers and what is summed from them. Tile cycles and pauses,
      // kernels' compute cycles and the tail still cover all phases.
      if (!filters.phases.empty() && filters.phases.count(step.phase) == 0) continue;
      // Tiles are visited in report order, which gives barrier_row the member order it breaks ties
      // by.
      barriers[{step.phase, step.epoch, step.occurrence}].push_back(&step);
    }
  }
  std::vector<Row> rows;
  rows.reserve(barriers.size());
  for (const auto& entry : barriers) rows.push_back(barrier_row(entry.first, entry.second));
  // By last arrival, then by key. Keys are unique, so no two rows compare equal. From here on a
  // row's position is the barrier number that tiles and path pieces refer to.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& l, const Row& r) {
    return std::tie(l.figures.last_arrival, l.figures.phase, l.figures.epoch,
                    l.figures.occurrence) <
           std::tie(r.figures.last_arrival, r.figures.phase, r.figures.epoch, r.figures.occurrence);
  });

  auto& run = result.run;
  run.tile_count = tiles.size();
  std::map<std::string, KernelFigures, TextBefore> kernels;
  for (const Tile& tile : tiles) {
    if (!tile.samples.empty()) ++run.active_tile_count;
    for (const Placed& sample : tile.samples) {
      if (sample.kind == ProfileStepKind::Compute) {
        // Counts compute samples of the tails as well, whereas run.compute_cycles below sums the
        // barriers alone; the two totals can differ.
        kernels[sample.kernel].compute_cycles += sample.end - sample.offset;
      }
    }
  }
  auto& path = result.critical_path;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const BarrierFigures& b = rows[r].figures;
    run.wait_cycles += b.wait_cycles;
    run.completion_cycles += b.completion_cycles;
    run.compute_cycles += b.cycles.compute_cycles;
    run.max_compute_cycles += b.max_compute_cycles;
    run.recoverable_cycles += b.recoverable_cycles;
    run.recoverable_floor += b.recoverable_floor;
    count_tiles(result.tiles, b, r);
    for (const BarrierKernel& k : b.kernels) {
      // The sum of the kernel's maxima over the barriers, not its largest maximum.
      kernels[k.kernel].max_cycles += k.max_cycles;
      kernels[k.kernel].recoverable_cycles += k.recoverable_cycles;
    }
    // The whole wait of a barrier is charged to its latecomer's longest kernel. If the latecomer
    // ran none, no kernel is charged.
    if (b.latecomer_kernel.has_value())
      kernels[b.latecomer_kernel.value()].delay_cycles += b.wait_cycles;
    // The path takes the latecomer's superstep at each barrier, in row order.
    path.pieces.push_back(piece_of(*rows[r].latecomer, r));
    for (const auto& entry : rows[r].latecomer->kernels) {
      kernels[entry.first].critical_path_cycles += entry.second;
    }
    result.barriers.push_back(b);
  }
  // Has to follow the loop above, where count_tiles fills in the barrier counts.
  for (const TileFigures& tile : result.tiles) {
    if (tile.barrier_count > 0) ++run.barrier_tile_count;
  }
  // The tile that ends last, the first in report order on a tie. Tiles without samples are left
  // out, since their tail holds no meaning.
  const Tile* last = nullptr;
  for (const Tile& tile : tiles) {
    if (!tile.samples.empty() && (last == nullptr || tile.end > last->end)) last = &tile;
  }
  if (last != nullptr) {
    run.span_cycles = last->end;
    // The path closes with this tile's tail, which brings its end to the run's span.
    path.pieces.push_back(piece_of(last->tail, std::nullopt));
    for (const auto& entry : last->tail.kernels) {
      kernels[entry.first].critical_path_cycles += entry.second;
    }
  }
  run_ratios(run);
  chain(path);
  for (auto& entry : kernels) {
    const std::string& kernel = entry.first;
    auto& k = entry.second;
    k.kernel = kernel;
    // A kernel is in the map because some tile has a compute sample of it, so at least one tile is
    // active and the divisor is not 0.
    k.mean_cycles_per_tile =
        static_cast<double>(k.compute_cycles) / static_cast<double>(run.active_tile_count);
    // Negative when the path holds fewer cycles of the kernel than the average active tile.
    k.critical_path_imbalance =
        static_cast<double>(k.critical_path_cycles) - k.mean_cycles_per_tile;
    result.kernels.push_back(k);
  }
  return result;
}

// Renders the analysis in a fixed order, one labelled figure per line, so two renderings can be
// compared by position. A list's size comes before its elements; lists of different length thus
// differ first at the size line, before the later lines go out of step.
std::vector<std::string> phase_lines(const PhaseReport& a) {
  std::vector<std::string> lines;
  const auto put = [&](const std::string& path, const std::string& value) {
    lines.push_back(path + " = " + value);
  };
  const auto num = [&](const std::string& path, std::uint64_t value) {
    put(path, std::to_string(value));
  };
  const auto cycle_lines = [&](const std::string& path, const StepCycles& c) {
    num(path + "compute", c.compute_cycles);
    num(path + "exchange", c.exchange_cycles);
    num(path + "synchronization", c.synchronization_cycles);
    num(path + "idle", c.idle_cycles);
    num(path + "gap", c.gap_cycles);
  };
  const auto& r = a.run;
  num("run.span_cycles", r.span_cycles);
  num("run.tile_count", r.tile_count);
  num("run.active_tile_count", r.active_tile_count);
  num("run.barrier_tile_count", r.barrier_tile_count);
  num("run.wait_cycles", r.wait_cycles);
  num("run.completion_cycles", r.completion_cycles);
  num("run.compute_cycles", r.compute_cycles);
  num("run.max_compute_cycles", r.max_compute_cycles);
  put("run.load_balance", text(r.load_balance));
  put("run.communication_efficiency", text(r.communication_efficiency));
  put("run.parallel_efficiency", text(r.parallel_efficiency));
  put("run.recoverable_cycles", hex(r.recoverable_cycles));
  num("run.recoverable_floor", r.recoverable_floor);
  num("barriers.size()", a.barriers.size());
  for (std::size_t i = 0; i < a.barriers.size(); ++i) {
    const BarrierFigures& b = a.barriers[i];
    const std::string p = "barriers[" + std::to_string(i) + "].";
    num(p + "phase", b.phase);
    num(p + "epoch", b.epoch);
    num(p + "occurrence", b.occurrence);
    num(p + "first_offset", b.first_offset);
    num(p + "last_arrival", b.last_arrival);
    num(p + "end_offset", b.end_offset);
    num(p + "span_cycles", b.span_cycles);
    num(p + "tile_count", b.tile_count);
    num(p + "latecomer_tile_index", b.latecomer_tile_index);
    num(p + "latecomer_tile", b.latecomer_tile);
    put(p + "latecomer_kernel", text(b.latecomer_kernel));
    num(p + "wait_cycles", b.wait_cycles);
    num(p + "completion_cycles", b.completion_cycles);
    cycle_lines(p + "cycles.", b.cycles);
    num(p + "max_compute_cycles", b.max_compute_cycles);
    put(p + "load_balance", text(b.load_balance));
    put(p + "communication_efficiency", text(b.communication_efficiency));
    put(p + "parallel_efficiency", text(b.parallel_efficiency));
    put(p + "recoverable_cycles", hex(b.recoverable_cycles));
    num(p + "recoverable_floor", b.recoverable_floor);
    num(p + "tiles.size()", b.tiles.size());
    for (std::size_t j = 0; j < b.tiles.size(); ++j) {
      const BarrierTile& t = b.tiles[j];
      const std::string q = p + "tiles[" + std::to_string(j) + "].";
      num(q + "tile_index", t.tile_index);
      num(q + "physical_tile", t.physical_tile);
      num(q + "superstep_start", t.superstep_start);
      num(q + "arrival", t.arrival);
      num(q + "release", t.release);
      cycle_lines(q + "cycles.", t.cycles);
      num(q + "wait_cycles", t.wait_cycles);
      num(q + "completion_cycles", t.completion_cycles);
    }
    num(p + "kernels.size()", b.kernels.size());
    for (std::size_t j = 0; j < b.kernels.size(); ++j) {
      const BarrierKernel& k = b.kernels[j];
      const std::string q = p + "kernels[" + std::to_string(j) + "].";
      put(q + "kernel", quoted(k.kernel));
      num(q + "compute_cycles", k.compute_cycles);
      num(q + "max_cycles", k.max_cycles);
      num(q + "max_tile_index", k.max_tile_index);
      num(q + "max_physical_tile", k.max_physical_tile);
      put(q + "mean_cycles", hex(k.mean_cycles));
      put(q + "recoverable_cycles", hex(k.recoverable_cycles));
    }
  }
  num("tiles.size()", a.tiles.size());
  for (std::size_t i = 0; i < a.tiles.size(); ++i) {
    const TileFigures& t = a.tiles[i];
    const std::string p = "tiles[" + std::to_string(i) + "].";
    num(p + "tile_index", t.tile_index);
    num(p + "physical_tile", t.physical_tile);
    num(p + "sample_count", t.sample_count);
    cycle_lines(p + "cycles.", t.cycles);
    num(p + "wait_cycles", t.wait_cycles);
    num(p + "completion_cycles", t.completion_cycles);
    num(p + "barrier_count", t.barrier_count);
    num(p + "latecomer_count", t.latecomer_count);
    put(p + "largest_imbalance", text(t.largest_imbalance));
    put(p + "largest_imbalance_barrier", text(t.largest_imbalance_barrier));
    for (std::size_t c = 0; c < vessa_profile::pause_context_count; ++c) {
      // Both kinds of pause appear under each context, idle first, and so share the code for their
      // lines.
      for (const bool gap : {false, true}) {
        const PauseFigures& f = gap ? t.gaps[c] : t.idle[c];
        const std::string q = p + (gap ? "gaps[" : "idle[") + std::to_string(c) + "].";
        num(q + "count", f.count);
        num(q + "total_cycles", f.total_cycles);
        num(q + "median_cycles", f.median_cycles);
        num(q + "max_cycles", f.max_cycles);
        num(q + "longest.size()", f.longest.size());
        for (std::size_t j = 0; j < f.longest.size(); ++j) {
          // Offset and length in one line: a pause of 35 cycles at offset 120 reads 120+35.
          put(q + "longest[" + std::to_string(j) + "]",
              std::to_string(f.longest[j].offset) + "+" + std::to_string(f.longest[j].cycles));
        }
      }
    }
  }
  num("kernels.size()", a.kernels.size());
  for (std::size_t i = 0; i < a.kernels.size(); ++i) {
    const KernelFigures& k = a.kernels[i];
    const std::string p = "kernels[" + std::to_string(i) + "].";
    put(p + "kernel", quoted(k.kernel));
    num(p + "compute_cycles", k.compute_cycles);
    put(p + "mean_cycles_per_tile", hex(k.mean_cycles_per_tile));
    num(p + "max_cycles", k.max_cycles);
    put(p + "recoverable_cycles", hex(k.recoverable_cycles));
    num(p + "delay_cycles", k.delay_cycles);
    num(p + "critical_path_cycles", k.critical_path_cycles);
    put(p + "critical_path_imbalance", hex(k.critical_path_imbalance));
  }
  const auto& path = a.critical_path;
  num("critical_path.cycles", path.cycles);
  num("critical_path.uncovered_cycles", path.uncovered_cycles);
  num("critical_path.overlap_cycles", path.overlap_cycles);
  num("critical_path.pieces.size()", path.pieces.size());
  for (std::size_t i = 0; i < path.pieces.size(); ++i) {
    const PathPiece& piece = path.pieces[i];
    const std::string p = "critical_path.pieces[" + std::to_string(i) + "].";
    put(p + "barrier", text(piece.barrier));
    num(p + "tile_index", piece.tile_index);
    num(p + "physical_tile", piece.physical_tile);
    num(p + "start", piece.start);
    num(p + "end", piece.end);
    cycle_lines(p + "cycles.", piece.cycles);
  }
  return lines;
}

// Returns an empty text for equal analyses; otherwise the first pair of lines that differ.
std::string first_difference(const PhaseReport& expected, const PhaseReport& actual) {
  // Rendering is slow; equal analyses, the usual case, are told apart by == alone. No figure is
  // ever -0.0 or NaN, where == and the bits would disagree.
  if (expected == actual) return {};
  const std::vector<std::string> e = phase_lines(expected);
  const std::vector<std::string> a = phase_lines(actual);
  // Runs to the end of the longer list, with "(nothing)" in place of lines the shorter one lacks.
  for (std::size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
    const std::string left = i < e.size() ? e[i] : "(nothing)";
    const std::string right = i < a.size() ? a[i] : "(nothing)";
    if (left != right)
      return std::string("expected ").append(left).append(", actual ").append(right);
  }
  // Reached when == finds a difference that phase_lines does not print, so it is still reported.
  return "the analyses differ outside their lines";
}

// True when no sample starts before the previous one on its tile has ended; touching samples pass.
// The previous end is enough here, without a running maximum, because the ends cannot fall while
// the order holds.
bool samples_in_order(const ProfileReport& report) {
  const std::uint32_t origin = oracle_cycle_origin(report);
  for (const auto& tile : report.tiles) {
    std::uint64_t previous_end = 0;
    for (const auto& sample : tile.samples) {
      const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - origin);
      if (offset < previous_end) return false;
      previous_end = offset + static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    }
  }
  return true;
}

// An empty text means that the check passed; otherwise it is the first failure found.
std::string check_phases(const ProfileReport& report, const Query& filters) {
  const PhaseReport actual = vessa_profile::phases(report, filters);
  const PhaseReport expected = reference_phases(report, filters);
  if (std::string difference = first_difference(expected, actual); !difference.empty()) {
    return difference;
  }
  std::uint64_t latecomers = 0;
  for (const TileFigures& tile : actual.tiles) latecomers += tile.latecomer_count;
  // Each barrier has one latecomer, so the tiles' counts must sum to the number of barriers.
  if (latecomers != actual.barriers.size()) return "latecomer counts do not add up to the barriers";
  for (const BarrierFigures& b : actual.barriers) {
    for (const BarrierTile& t : b.tiles) {
      // Waiting and completing are separate parts of the sync run between arrival and release.
      if (t.wait_cycles + t.completion_cycles > t.release - t.arrival) {
        return "a tile waits and completes longer than its sync run lasts";
      }
      if (t.tile_index == b.latecomer_tile_index && t.wait_cycles != 0) {
        return "the latecomer waits";
      }
    }
  }
  const auto& path = actual.critical_path;
  // With samples in order, a piece's cycles and gaps fill its extent exactly; overlapping samples
  // would count time twice. Take a piece from 10 to 50 with 35 cycles and a gap of 5, then a tail
  // from 40 to 90 with 50 cycles: 85 cycles plus 15 uncovered equal the span of 90 plus the
  // overlap of 10.
  if (filters.phases.empty() && samples_in_order(report) &&
      path.cycles + path.uncovered_cycles != actual.run.span_cycles + path.overlap_cycles) {
    return "the critical path's cycles and uncovered time do not add up to the span";
  }
  return {};
}

}  // namespace vessa_test
