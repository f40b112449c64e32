/*
 * Selects the first samples in listing order without holding them all: offer fills a bounded heap
 * and then replaces its top, listed_candidates sorts what remains, and sample_record copies one
 * candidate into a record. The heap steps, the replacement test and the final sort must share
 * listed_before, or the top would no longer be the one listed last.
 */
#include "listing.hpp"

#include <algorithm>
#include <string>

namespace vessa_profile {

bool listed_before(const Candidate& left, const Candidate& right) noexcept {
  if (left.duration != right.duration) return left.duration > right.duration;
  if (left.tile != right.tile) return left.tile < right.tile;
  if (left.offset != right.offset) return left.offset < right.offset;
  return left.arrival < right.arrival;
}

void offer(Listing& listing, std::uint32_t tile, std::uint64_t offset, std::uint32_t duration,
           const vessa_package::CycleSample& sample) {
  // The arrival number advances even when the candidate is then dropped.
  const Candidate candidate{tile, offset, duration, &sample, listing.arrivals++};
  auto& kept = listing.kept;
  if (kept.size() < listing.limit) {
    kept.push_back(candidate);
    std::ranges::push_heap(kept, listed_before);
    return;
  }
  // Full: the newcomer replaces the one listed last only if it is listed before it. Arrivals
  // grow, so a newcomer equal on every other key never displaces an earlier sample.
  if (kept.empty() || !listed_before(candidate, kept.front())) return;
  // Moves the one listed last to the back to be overwritten: with limit 2 and durations 9 and 5
  // kept, 7 replaces 5.
  std::ranges::pop_heap(kept, listed_before);
  kept.back() = candidate;
  std::ranges::push_heap(kept, listed_before);
}

std::vector<Candidate> listed_candidates(Listing listing) {
  std::ranges::sort_heap(listing.kept, listed_before);
  // A member is not moved implicitly on return; without the move the list would be copied.
  return std::move(listing.kept);
}

SampleRecord sample_record(const Candidate& candidate) {
  const auto& step = candidate.sample->step;
  SampleRecord record;
  record.physical_tile = candidate.tile;
  record.offset = candidate.offset;
  record.duration = candidate.duration;
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = std::string(kind_name(*candidate.sample));
  record.operation = step.operation;
  record.kernel = step.kernel;
  record.metadata.reserve(step.metadata.size());
  for (const auto& entry : step.metadata) {
    record.metadata.push_back({entry.name, entry.value});
  }
  return record;
}

}  // namespace vessa_profile
