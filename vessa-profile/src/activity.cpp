#include "vessa_profile/activity.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "accumulate.hpp"
#include "group_figures.hpp"
#include "query_run.hpp"

namespace vessa_profile {
namespace {

// Where one sample's busy cycles go among the buckets: `head` cycles in bucket `first`, `tail` in
// bucket `last`, and every bucket strictly between them covered whole.
struct Placement {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
};

// The placement of the sample [start, start + length), which lies within the span. Two divisions
// and no loop, however many buckets the sample covers.
[[gnu::always_inline]] inline Placement place(const ActivityBuckets& buckets, std::uint64_t start,
                                              std::uint32_t length) noexcept {
  const std::uint64_t cycles = buckets.bucket_cycles;
  const std::uint64_t end = start + length;
  // The buckets of the start and of the end, held to the last bucket, which also takes the span's
  // remainder. A sample that ends on a boundary gets the bucket after it as `last`, with a tail of
  // 0, which saves a test for zero lengths.
  const std::uint64_t first = std::min(start / cycles, buckets.count - 1);
  const std::uint64_t last = std::min(end / cycles, buckets.count - 1);
  // The head ends where the sample or the first bucket (as if it had no remainder) ends, the tail
  // starts where the head or the last bucket starts. Where first == last the two split the
  // sample between them, both into the same bucket.
  const std::uint64_t head_end = std::min(end, (first + 1) * cycles);
  return {first, last, head_end - start, end - std::max(head_end, last * cycles)};
}

// A row of buckets while samples are added, kept as a difference array: count + 1 entries, each
// bucket's busy cycles being the sum of the entries up to it, so that adding to a range of buckets
// is an addition at its start and a subtraction past its end. A sample adds its head to `first`,
// its tail to `last` and a whole bucket to each bucket between them with six writes to a few
// neighbouring entries, however long it is. Entries wrap modulo 2^64 where a subtraction comes
// first; the sums come out right all the same.
[[gnu::always_inline]] inline void add(std::uint64_t* row, const Placement& at,
                                       std::uint64_t bucket_cycles) noexcept {
  // The head alone in `first`, plus buckets [first + 1, last) covered whole; where that range is
  // empty its two writes meet in one entry and cancel. Covered buckets are never the last, so each
  // is bucket_cycles long.
  row[at.first] += at.head;
  row[at.first + 1] += bucket_cycles - at.head;
  row[std::max(at.last, at.first + 1)] -= bucket_cycles;
  // The tail alone in `last`.
  row[at.last] += at.tail;
  row[at.last + 1] -= at.tail;
}

// A row of `count` buckets to add samples to: count + 1 zeros.
std::vector<std::uint64_t> difference_row(std::uint64_t count) {
  return std::vector<std::uint64_t>(count == 0 ? 0 : count + 1, 0);
}

// Turns a difference row into busy cycles per bucket, in place, dropping the extra entry.
void finish_row(std::vector<std::uint64_t>& row) {
  if (row.empty()) return;
  row.pop_back();
  for (std::size_t i = 1; i < row.size(); ++i) row[i] += row[i - 1];
}

// A group's busy buckets and duration histogram, from its spans. The group's row stays in the
// first-level cache while its spans stream by.
GroupActivity group_activity(std::span<const Span> spans, const ActivityBuckets& buckets) {
  GroupActivity group;
  group.busy_cycles = difference_row(buckets.count);
  if (buckets.count > 0) {
    for (const Span& span : spans) {
      ++group.duration_histogram[duration_bucket(span.length)];
      add(group.busy_cycles.data(), place(buckets, span.start, span.length), buckets.bucket_cycles);
    }
  } else {
    for (const Span& span : spans) ++group.duration_histogram[duration_bucket(span.length)];
  }
  finish_row(group.busy_cycles);
  return group;
}

// The distinct physical tiles of the arrivals, ascending.
std::vector<std::uint32_t> arrival_tiles(const ArrivalLog& arrivals) {
  std::vector<std::uint32_t> tiles;
  tiles.reserve(arrivals.runs().size());
  for (const TileRun& run : arrivals.runs()) tiles.push_back(run.tile);
  std::ranges::sort(tiles);
  tiles.erase(std::ranges::unique(tiles).begin(), tiles.end());
  return tiles;
}

// Every tile's busy buckets, from the arrivals: a tile's arrivals come in runs, so its row stays
// in the cache while they stream by.
std::vector<TileActivity> tile_activity(const ArrivalLog& arrivals,
                                        const ActivityBuckets& buckets) {
  const std::vector<std::uint32_t> tiles = arrival_tiles(arrivals);
  std::vector<TileActivity> rows(tiles.size());
  for (std::size_t row = 0; row < tiles.size(); ++row) rows[row].physical_tile = tiles[row];
  if (buckets.count > 0) {
    arrivals.for_each_stretch([&](std::uint32_t tile, std::span<const Arrival> stretch) {
      const auto row = std::ranges::lower_bound(tiles, tile) - tiles.begin();
      std::vector<std::uint64_t>& row_cycles = rows[static_cast<std::size_t>(row)].busy_cycles;
      // Made when the tile's first arrivals come, so that it is still in the cache for them.
      if (row_cycles.empty()) row_cycles = difference_row(buckets.count);
      std::uint64_t* const busy = row_cycles.data();
      for (const Arrival& arrival : stretch) {
        add(busy, place(buckets, arrival.start, arrival.length), buckets.bucket_cycles);
      }
    });
  }
  for (TileActivity& row : rows) finish_row(row.busy_cycles);
  return rows;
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
  ActivityReport result;
  result.buckets = activity_buckets(run.report.profile_span_cycles, buckets);
  result.groups.reserve(run.group_spans.size());
  for (const std::vector<Span>& spans : run.group_spans) {
    result.groups.push_back(group_activity(spans, result.buckets));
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

}  // namespace vessa_profile
