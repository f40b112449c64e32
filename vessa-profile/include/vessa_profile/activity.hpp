// The figures behind pictures of a run: busy cycles over time per group and per tile, and the
// samples' lengths per group, for the groups of one query.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

// How the profile span [0, span) is cut into buckets of time. Every bucket but the last is
// bucket_cycles long and the last is no longer: bucket_cycles is the span divided by the count
// asked for, rounded up, and there are as many buckets as it takes to cover the span, at most the
// count asked for. A span shorter than the count asked for gives one bucket per cycle, and a span
// of 0 or a count of 0 gives no bucket at all.
struct ActivityBuckets {
  // ceil(span / bucket_cycles), at most min(asked, span); 0 when either is 0.
  std::uint64_t count = 0;
  // ceil(span / min(asked, span)); 0 without buckets.
  std::uint64_t bucket_cycles = 0;
  // span - (count - 1) * bucket_cycles: from 1 to bucket_cycles; 0 without buckets.
  std::uint64_t last_bucket_cycles = 0;

  friend bool operator==(const ActivityBuckets&, const ActivityBuckets&) = default;
};

// The buckets of a span of `span_cycles` cut into at most `asked` buckets, as above.
[[nodiscard]] ActivityBuckets activity_buckets(std::uint64_t span_cycles,
                                               std::uint64_t asked) noexcept;

// Where bucket `index` (below buckets.count) starts, in cycles after the common origin:
// index * bucket_cycles.
[[nodiscard]] constexpr std::uint64_t bucket_start(const ActivityBuckets& buckets,
                                                   std::uint64_t index) noexcept {
  return index * buckets.bucket_cycles;
}

// The length of bucket `index` (below buckets.count) in cycles: last_bucket_cycles for the last
// bucket, bucket_cycles for the others. Busy cycles divided by it give the average number of
// tiles active in the bucket.
[[nodiscard]] constexpr std::uint64_t bucket_length(const ActivityBuckets& buckets,
                                                    std::uint64_t index) noexcept {
  return index + 1 == buckets.count ? buckets.last_bucket_cycles : buckets.bucket_cycles;
}

// Buckets of a duration histogram: one per power of two below 2^32.
inline constexpr std::size_t duration_bucket_count = 32;

// The duration-histogram bucket of a length in cycles: i for lengths in [2^i, 2^(i+1)), and 0 for
// 0 and 1.
[[nodiscard]] constexpr std::size_t duration_bucket(std::uint32_t length) noexcept {
  return static_cast<std::size_t>(std::bit_width(length | 1U)) - 1;
}

// Busy cycles per bucket for each step kind, indexed by StepKind's value.
using KindRows = std::array<std::vector<std::uint64_t>, step_kind_count>;

// The pictures of one group of the query.
struct GroupActivity {
  // Per bucket, the sum over the group's samples of the cycles each one ran within the bucket;
  // buckets.count values, summing to the group's work_cycles.
  std::vector<std::uint64_t> busy_cycles;
  // Per duration bucket, the group's samples whose length falls in it (see duration_bucket);
  // summing to the group's sample_count.
  std::array<std::uint64_t, duration_bucket_count> duration_histogram{};

  friend bool operator==(const GroupActivity&, const GroupActivity&) = default;
};

// The busy cycles of one physical tile over time.
struct TileActivity {
  std::uint32_t physical_tile = 0;
  // Per bucket, the cycles that the tile's matched samples ran within it; buckets.count values,
  // all 0 for a tile without matched samples.
  std::vector<std::uint64_t> busy_cycles;
  // Of those, the cycles of samples that wait rather than work: synchronization and idle steps.
  // buckets.count values, none above busy_cycles' in its column.
  std::vector<std::uint64_t> waiting_cycles;

  friend bool operator==(const TileActivity&, const TileActivity&) = default;
};

// The answer to one query with the figures of its pictures. Busy cycles are exact sums of the
// overlaps of samples [offset, offset + duration) with buckets [start, start + length).
struct ActivityReport {
  // What query() returns for the same report and query.
  QueryReport query;
  // How query.profile_span_cycles is cut.
  ActivityBuckets buckets;
  // One per query.groups, in the same order.
  std::vector<GroupActivity> groups;
  // Per bucket, the busy cycles of every matched sample, whatever group it is in, those of groups
  // beyond the query's limit included.
  std::vector<std::uint64_t> busy_cycles;
  // busy_cycles split by the samples' step kind: each row has buckets.count values, and column by
  // column the four add up to busy_cycles.
  KindRows kind_busy_cycles;
  // One per physical tile of the report that the query's tile filter keeps (every tile without
  // one), whether or not any of its samples matched, in ascending tile order; a tile listed twice
  // in the report comes once. Column by column these add up to busy_cycles.
  std::vector<TileActivity> tiles;

  friend bool operator==(const ActivityReport&, const ActivityReport&) = default;
};

// Runs `query` over `report` and cuts its profile span into at most `buckets` buckets (see
// ActivityBuckets): the query's answer, and per bucket the busy cycles of its groups, of all its
// matched samples by kind and of each tile (all, and waiting), with the groups' duration
// histograms. Never fails. Costs query()'s one pass over the samples, then two passes over its
// compact records of the matched ones (by group and by tile), O(1) per sample however many
// buckets it spans, and O((groups + 2 * tiles) * buckets); the result holds that many numbers.
[[nodiscard]] ActivityReport activity(const vessa_package::ProfileReport& report,
                                      const Query& query, std::uint64_t buckets);

// Pictures with the check of the timeline they were drawn on.
struct PlacedActivityReport {
  ActivityReport activity;
  TimelineCheck timeline;

  friend bool operator==(const PlacedActivityReport&, const PlacedActivityReport&) = default;
};

// activity with the samples placed by `placement`: the buckets cut the profile span of
// query(report, query, placement). With CounterPeriod the figures equal activity(report, query,
// buckets).
[[nodiscard]] PlacedActivityReport activity(const vessa_package::ProfileReport& report,
                                            const Query& query, std::uint64_t buckets,
                                            Placement placement);

}  // namespace vessa_profile
