// Per-group statistics of a query and the numeric helpers behind them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace vessa_profile {

// A half-open busy interval [start, end) on the common timeline, in cycles.
struct Interval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const Interval&, const Interval&) = default;
};

// Length of the union of `intervals` in cycles; touching intervals join, empty ones add nothing.
// Each interval must have start <= end. 0 for an empty list. Sorts a copy: O(n log n).
[[nodiscard]] std::uint64_t union_length(std::span<const Interval> intervals);

// The element of an ascending list at index (n - 1) * percentage / 100, truncated; 0 for an
// empty list. A percentage above 100 gives the last element.
[[nodiscard]] std::uint32_t percentile(std::span<const std::uint32_t> sorted,
                                       std::uint64_t percentage) noexcept;

// The statistics of one group of matched samples. Cycle counts are on the common timeline.
struct GroupSummary {
  // The group name: a kind name, kernel, operation, "phase P/E", "tile T" or a metadata value.
  std::string name;
  // Dimension entries of the grouping ("phase"/"epoch", "physicalTile" or
  // "metadataKey"/"metadataValue"); empty for kind, kernel and operation groups.
  std::map<std::string, std::string> dimensions;
  // Samples in the group.
  std::uint64_t sample_count = 0;
  // Distinct physical tiles among them.
  std::uint64_t tile_count = 0;
  // Distinct (phase, epoch) pairs among their steps.
  std::uint64_t phase_count = 0;
  // Cycles during which at least one sample of the group ran on some tile.
  std::uint64_t phase_cycles = 0;
  // phase_cycles in milliseconds at the report's clock.
  double phase_ms = 0.0;
  // Sum of the samples' durations: tile cycles of work.
  std::uint64_t work_cycles = 0;
  // work_cycles / phase_cycles; 0.0 when phase_cycles is 0.
  double average_active_tiles = 0.0;
  // work_cycles / sample_count.
  double mean_cycles = 0.0;
  // Median and 95th percentile of the durations, by `percentile`.
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  // The longest duration.
  std::uint32_t maximum_cycles = 0;
  // Earliest start offset and latest end offset of a sample of the group.
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;

  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

}  // namespace vessa_profile
