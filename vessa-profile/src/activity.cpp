#include "vessa_profile/activity.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "group_figures.hpp"
#include "group_table.hpp"
#include "query_run.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_profile {
namespace {

// The bucket boundaries as a sample's arithmetic needs them: every bucket_cycles (L) cycles, the
// last of them at (count - 1) * L.
struct Grid {
  std::uint64_t cycles = 1;
  // floor((2^64 - 1) / cycles): the reciprocal of L scaled by 2^64, rounded down.
  std::uint64_t reciprocal = std::numeric_limits<std::uint64_t>::max();
  // count - 1.
  std::uint64_t last = 0;
};

Grid grid_of(const ActivityBuckets& buckets) noexcept {
  return {buckets.bucket_cycles, std::numeric_limits<std::uint64_t>::max() / buckets.bucket_cycles,
          buckets.count - 1};
}

// x / L, rounded down, for x below 2^62, by a multiplication with the reciprocal after Granlund
// and Montgomery ("Division by invariant integers using multiplication", 1994): a sample needs
// two of these. The high word of x * reciprocal falls short of x / L by less than 2x / 2^64 < 1,
// so it is the quotient or one less, and one comparison settles which.
[[gnu::always_inline]] inline std::uint64_t quotient(const Grid& grid, std::uint64_t x) noexcept {
  __extension__ using Wide = unsigned __int128;
  auto q = static_cast<std::uint64_t>((Wide{x} * grid.reciprocal) >> 64U);
  q += (q + 1) * grid.cycles <= x ? 1 : 0;
  return q;
}

// A row of buckets while samples are added. The busy time of a set of samples up to an instant x
// is the sum of their ramps max(x - start, 0) - max(x - end, 0); a bucket's busy cycles are its
// difference between the bucket's two boundaries. At the boundaries g * L, a ramp from
// a = q * L + r (0 <= r < L) has second differences L - r at g = q + 1, r at g = q + 2 and 0
// everywhere else. The row keeps those second differences, so that a sample costs four additions
// however many buckets it covers, and two prefix sums at the end give every bucket. The last
// bucket ends at the span rather than at a multiple of L: it takes what the others leave of the
// samples' total length. Endpoints in or past the last bucket only change boundaries that no
// bucket reads, so they are held to it, which keeps the row at count + 2 entries. Entries wrap
// modulo 2^64 where subtractions come first; the sums come out right all the same.
struct BusyRow {
  std::vector<std::uint64_t> second_differences;
  // The samples' total length.
  std::uint64_t total = 0;
};

// A row of `count` buckets to add samples to.
BusyRow busy_row(std::uint64_t count) {
  return {std::vector<std::uint64_t>(count == 0 ? 0 : count + 2, 0), 0};
}

// Where the ramp of a sample's start or end at instant x lands in a row: the boundary it is held
// to and its two second differences there.
struct Ramp {
  std::uint64_t at = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

[[gnu::always_inline]] inline Ramp ramp(const Grid& grid, std::uint64_t x) noexcept {
  const std::uint64_t q = quotient(grid, x);
  const std::uint64_t r = x - q * grid.cycles;
  return {std::min(q, grid.last) + 1, grid.cycles - r, r};
}

// Adds the sample whose start and end ramps are given to a row's second differences, times
// `weight` (0 or 1, so that a caller can leave a row out without a branch).
[[gnu::always_inline]] inline void add(std::uint64_t* row, const Ramp& start, const Ramp& end,
                                       std::uint64_t weight = 1) noexcept {
  row[start.at] += weight * start.first;
  row[start.at + 1] += weight * start.second;
  row[end.at] -= weight * end.first;
  row[end.at + 1] -= weight * end.second;
}

// Adds the sample [start, start + length), which lies within the span, to a row's second
// differences.
[[gnu::always_inline]] inline void add(std::uint64_t* row, const Grid& grid, std::uint64_t start,
                                       std::uint32_t length) noexcept {
  add(row, ramp(grid, start), ramp(grid, start + length));
}

// The busy cycles per bucket of a finished row, which it takes. Bucket b < count - 1 gets the
// first differences summed up to boundary b + 1, read before they are overwritten.
std::vector<std::uint64_t> busy_cycles(BusyRow& row) {
  std::vector<std::uint64_t> cycles = std::move(row.second_differences);
  if (cycles.empty()) return cycles;
  const std::size_t count = cycles.size() - 2;
  std::uint64_t running = 0;
  std::uint64_t others = 0;
  for (std::size_t b = 0; b + 1 < count; ++b) {
    running += cycles[b + 1];
    cycles[b] = running;
    others += running;
  }
  cycles[count - 1] = row.total - others;
  cycles.resize(count);
  return cycles;
}

// Adds `row` to `sum` column by column; both have the same length.
void add_to(std::vector<std::uint64_t>& sum, const std::vector<std::uint64_t>& row) {
  for (std::size_t column = 0; column < sum.size(); ++column) sum[column] += row[column];
}

// A group's busy buckets and duration histogram, from its spans. The group's row stays in the
// first-level cache while its spans stream by.
template <typename Offset>
GroupActivity group_activity(std::span<const BasicSpan<Offset>> spans,
                             const ActivityBuckets& buckets) {
  GroupActivity group;
  BusyRow row = busy_row(buckets.count);
  if (buckets.count > 0) {
    const Grid grid = grid_of(buckets);
    for (const BasicSpan<Offset>& span : spans) {
      ++group.duration_histogram[duration_bucket(span.length)];
      add(row.second_differences.data(), grid, span.start, span.length);
      row.total += span.length;
    }
  } else {
    for (const BasicSpan<Offset>& span : spans)
      ++group.duration_histogram[duration_bucket(span.length)];
  }
  group.busy_cycles = busy_cycles(row);
  return group;
}

// The distinct physical tiles of the report that the query's tile filter keeps, ascending.
std::vector<std::uint32_t> kept_tiles(const vessa_package::ProfileReport& report,
                                      const Query& query) {
  std::vector<std::uint32_t> tiles;
  tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    if (query.tiles.empty() || query.tiles.contains(tile.physical_tile)) {
      tiles.push_back(tile.physical_tile);
    }
  }
  std::ranges::sort(tiles);
  tiles.erase(std::ranges::unique(tiles).begin(), tiles.end());
  return tiles;
}

// Whether a kind is waiting rather than work: synchronization and idle.
[[nodiscard]] constexpr bool waiting(StepKind kind) noexcept {
  return kind == StepKind::Synchronization || kind == StepKind::Idle;
}

// A tile's rows while samples are added: every matched sample, and those of waiting kinds.
struct TileRows {
  BusyRow busy;
  BusyRow waiting;
};

// What the pass by tile yields: the tiles' figures, and every matched sample's busy cycles per
// bucket by kind.
struct TilePass {
  std::vector<TileActivity> tiles;
  KindRows kinds;
};

// Every kept tile's busy and waiting buckets, and the busy buckets of every kind, from the
// arrivals: a tile's arrivals come in runs, so its rows, made when its first arrivals come, stay
// in the cache with the four of the kinds while they stream by.
template <typename Offset>
TilePass tile_pass(const vessa_package::ProfileReport& report, const Query& query,
                   const BasicArrivalLog<Offset>& arrivals, const ActivityBuckets& buckets) {
  using Entry = BasicArrival<Offset>;
  const std::vector<std::uint32_t> tiles = kept_tiles(report, query);
  std::vector<TileRows> rows(tiles.size());
  std::array<BusyRow, step_kind_count> kinds;
  for (BusyRow& row : kinds) row = busy_row(buckets.count);
  if (buckets.count > 0) {
    const Grid grid = grid_of(buckets);
    arrivals.for_each_stretch([&](std::uint32_t tile, std::span<const Entry> stretch) {
      // A matched sample's tile passed the tile filter, so it is one of the kept tiles.
      const auto at = std::ranges::lower_bound(tiles, tile) - tiles.begin();
      TileRows& row = rows[static_cast<std::size_t>(at)];
      if (row.busy.second_differences.empty()) {
        row.busy = busy_row(buckets.count);
        row.waiting = busy_row(buckets.count);
      }
      std::uint64_t* const busy = row.busy.second_differences.data();
      std::uint64_t* const waits = row.waiting.second_differences.data();
      std::uint64_t total = 0;
      std::uint64_t waited = 0;
      for (const Entry& arrival : stretch) {
        const Ramp start = ramp(grid, arrival.start);
        const Ramp end = ramp(grid, std::uint64_t{arrival.start} + arrival.length);
        const std::uint64_t weight = waiting(arrival.kind) ? 1 : 0;
        BusyRow& kind = kinds[static_cast<std::size_t>(arrival.kind)];
        add(busy, start, end);
        add(waits, start, end, weight);
        add(kind.second_differences.data(), start, end);
        total += arrival.length;
        waited += weight * arrival.length;
        kind.total += arrival.length;
      }
      row.busy.total += total;
      row.waiting.total += waited;
    });
  }
  TilePass pass;
  pass.tiles.resize(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    TileActivity& tile = pass.tiles[t];
    tile.physical_tile = tiles[t];
    // A tile without matched samples has no rows yet: all its buckets are 0.
    const bool matched = !rows[t].busy.second_differences.empty();
    tile.busy_cycles =
        matched ? busy_cycles(rows[t].busy) : std::vector<std::uint64_t>(buckets.count, 0);
    tile.waiting_cycles =
        matched ? busy_cycles(rows[t].waiting) : std::vector<std::uint64_t>(buckets.count, 0);
  }
  for (std::size_t kind = 0; kind < step_kind_count; ++kind) {
    pass.kinds[kind] = busy_cycles(kinds[kind]);
  }
  return pass;
}

// The pictures of a query's run over `report`, which it consumes.
template <typename Offset>
ActivityReport activity_of(const vessa_package::ProfileReport& report, const Query& query,
                           BasicQueryRun<Offset>& run, std::uint64_t buckets) {
  ActivityReport result;
  result.buckets = activity_buckets(run.report.profile_span_cycles, buckets);
  result.groups.reserve(run.group_spans.size());
  for (const std::vector<BasicSpan<Offset>>& spans : run.group_spans) {
    result.groups.push_back(
        group_activity(std::span<const BasicSpan<Offset>>(spans), result.buckets));
  }
  TilePass pass = tile_pass(report, query, run.arrivals, result.buckets);
  result.tiles = std::move(pass.tiles);
  result.kind_busy_cycles = std::move(pass.kinds);
  // Every matched sample is of exactly one kind, so the kinds' columns add up to the total.
  result.busy_cycles.assign(result.buckets.count, 0);
  for (const std::vector<std::uint64_t>& row : result.kind_busy_cycles) {
    add_to(result.busy_cycles, row);
  }
  result.query = std::move(run.report);
  return result;
}

}  // namespace

ActivityBuckets activity_buckets(std::uint64_t span_cycles, std::uint64_t asked) noexcept {
  const std::uint64_t most = std::min(span_cycles, asked);
  if (most == 0) return {};
  // Rounded up, so that no bucket is longer than the others; the last one may be shorter, and
  // the cycles may run out before the count asked for.
  const std::uint64_t cycles = span_cycles / most + (span_cycles % most == 0 ? 0 : 1);
  const std::uint64_t count = span_cycles / cycles + (span_cycles % cycles == 0 ? 0 : 1);
  return {count, cycles, span_cycles - (count - 1) * cycles};
}

ActivityReport activity(const vessa_package::ProfileReport& report, const Query& query,
                        std::uint64_t buckets) {
  QueryRun run = run_query(report, query);
  return activity_of(report, query, run, buckets);
}

PlacedActivityReport activity(const vessa_package::ProfileReport& report, const Query& query,
                              std::uint64_t buckets, Placement placement) {
  if (placement == Placement::ExecutionOrder) {
    WideQueryRun run = run_query_in_execution_order(report, query);
    return {activity_of(report, query, run, buckets), run.timeline};
  }
  QueryRun run = run_checked_query(report, query);
  return {activity_of(report, query, run, buckets), run.timeline};
}

}  // namespace vessa_profile
