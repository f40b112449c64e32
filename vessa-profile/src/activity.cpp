#include "vessa_profile/activity.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "group_figures.hpp"
#include "group_table.hpp"
#include "query_run.hpp"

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
// two of these, and as divisions they took a third of the time of the pictures. The high word of
// x * reciprocal falls short of x / L by less than 2x / 2^64 < 1, so it is the quotient or one
// less, and one comparison settles which.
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

// Adds the ramp from instant `at` to `row`, times `sign` (1, or -1 modulo 2^64).
[[gnu::always_inline]] inline void add_ramp(std::uint64_t* row, const Grid& grid, std::uint64_t at,
                                            std::uint64_t sign) noexcept {
  const std::uint64_t q = quotient(grid, at);
  const std::uint64_t r = at - q * grid.cycles;
  const std::uint64_t held = std::min(q, grid.last);
  row[held + 1] += sign * (grid.cycles - r);
  row[held + 2] += sign * r;
}

// Adds the sample [start, start + length), which lies within the span, to a row's second
// differences.
[[gnu::always_inline]] inline void add(std::uint64_t* row, const Grid& grid, std::uint64_t start,
                                       std::uint32_t length) noexcept {
  add_ramp(row, grid, start, 1);
  add_ramp(row, grid, start + length, std::numeric_limits<std::uint64_t>::max());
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

// The distinct physical tiles of the arrivals, ascending.
template <typename Offset>
std::vector<std::uint32_t> arrival_tiles(const BasicArrivalLog<Offset>& arrivals) {
  std::vector<std::uint32_t> tiles;
  tiles.reserve(arrivals.runs().size());
  for (const TileRun& run : arrivals.runs()) tiles.push_back(run.tile);
  std::ranges::sort(tiles);
  tiles.erase(std::ranges::unique(tiles).begin(), tiles.end());
  return tiles;
}

// Every tile's busy buckets, from the arrivals: a tile's arrivals come in runs, so its row stays
// in the cache while they stream by.
template <typename Offset>
std::vector<TileActivity> tile_activity(const BasicArrivalLog<Offset>& arrivals,
                                        const ActivityBuckets& buckets) {
  using Entry = BasicArrival<Offset>;
  const std::vector<std::uint32_t> tiles = arrival_tiles(arrivals);
  std::vector<BusyRow> rows(tiles.size());
  if (buckets.count > 0) {
    const Grid grid = grid_of(buckets);
    arrivals.for_each_stretch([&](std::uint32_t tile, std::span<const Entry> stretch) {
      const auto at = std::ranges::lower_bound(tiles, tile) - tiles.begin();
      BusyRow& row = rows[static_cast<std::size_t>(at)];
      // Made when the tile's first arrivals come, so that it is still in the cache for them.
      if (row.second_differences.empty()) row = busy_row(buckets.count);
      std::uint64_t* const differences = row.second_differences.data();
      std::uint64_t total = 0;
      for (const Entry& arrival : stretch) {
        add(differences, grid, arrival.start, arrival.length);
        total += arrival.length;
      }
      row.total += total;
    });
  }
  std::vector<TileActivity> result(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    result[t] = {tiles[t], busy_cycles(rows[t])};
  }
  return result;
}

// The pictures of a query's run, which it consumes.
template <typename Offset>
ActivityReport activity_of(BasicQueryRun<Offset>& run, std::uint64_t buckets) {
  ActivityReport result;
  result.buckets = activity_buckets(run.report.profile_span_cycles, buckets);
  result.groups.reserve(run.group_spans.size());
  for (const std::vector<BasicSpan<Offset>>& spans : run.group_spans) {
    result.groups.push_back(
        group_activity(std::span<const BasicSpan<Offset>>(spans), result.buckets));
  }
  result.tiles = tile_activity(run.arrivals, result.buckets);
  // Every matched sample belongs to exactly one tile, so the tiles' columns add up to the total.
  result.busy_cycles.assign(result.buckets.count, 0);
  for (const TileActivity& tile : result.tiles) {
    for (std::size_t column = 0; column < result.busy_cycles.size(); ++column) {
      result.busy_cycles[column] += tile.busy_cycles[column];
    }
  }
  result.query = std::move(run.report);
  return result;
}

}  // namespace

ActivityBuckets activity_buckets(std::uint64_t span_cycles, std::uint64_t asked) noexcept {
  const std::uint64_t count = std::min(span_cycles, asked);
  if (count == 0) return {};
  const std::uint64_t cycles = span_cycles / count;
  return {count, cycles, span_cycles - (count - 1) * cycles};
}

ActivityReport activity(const vessa_package::ProfileReport& report, const Query& query,
                        std::uint64_t buckets) {
  QueryRun run = run_query(report, query);
  return activity_of(run, buckets);
}

PlacedActivityReport activity(const vessa_package::ProfileReport& report, const Query& query,
                              std::uint64_t buckets, Placement placement) {
  if (placement == Placement::ExecutionOrder) {
    WideQueryRun run = run_query_in_execution_order(report, query);
    return {activity_of(run, buckets), run.timeline};
  }
  QueryRun run = run_checked_query(report, query);
  return {activity_of(run, buckets), run.timeline};
}

}  // namespace vessa_profile
