// What accumulation hands to the summaries: each group's key and the figures of its samples.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vessa_profile {

// One sample's busy interval [start, start + length) on the common timeline, whose length is the
// sample's duration. Offsets are below 2^32, so two 32-bit fields hold what an Interval holds in
// half the room.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t length = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

// A group after its last sample: everything that is counted, summed or kept per sample, once.
struct FinishedGroup {
  std::string name;
  // The dimension entries of the sample that created the group.
  std::map<std::string, std::string> dimensions;
  // Every sample's span, in the order the samples were added; as many as the group's samples.
  std::vector<Span> spans;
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

}  // namespace vessa_profile
