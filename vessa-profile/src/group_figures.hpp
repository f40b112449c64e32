// What accumulation hands to the summaries: each group's key and the figures of its samples.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vessa_profile {

// One sample's busy interval [start, start + length) on the common timeline, whose length is the
// sample's duration. `Offset` is wide enough for every start: std::uint32_t for timeline offsets,
// which are below 2^32, so that two 32-bit fields hold what an Interval holds in half the room;
// std::uint64_t for offsets along each tile's execution order.
template <typename Offset>
struct BasicSpan {
  Offset start = 0;
  std::uint32_t length = 0;

  friend bool operator==(const BasicSpan&, const BasicSpan&) = default;
};

using Span = BasicSpan<std::uint32_t>;
using WideSpan = BasicSpan<std::uint64_t>;

// A group after its last sample: everything that is counted, summed or kept per sample, once.
template <typename Offset>
struct BasicFinishedGroup {
  std::string name;
  // The dimension entries of the sample that created the group.
  std::map<std::string, std::string> dimensions;
  // Every sample's span, in the order the samples were added; as many as the group's samples.
  std::vector<BasicSpan<Offset>> spans;
  // Sum of the spans' lengths.
  std::uint64_t work_cycles = 0;
  // Smallest start and largest end of the spans.
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
  // Longest span.
  std::uint32_t longest = 0;
  // Distinct physical tiles, and distinct (phase, epoch) pairs, of the samples.
  std::uint64_t tile_count = 0;
  std::uint64_t phase_count = 0;
};

using FinishedGroup = BasicFinishedGroup<std::uint32_t>;

}  // namespace vessa_profile
