// The listing of individual matched samples: the longest first, cut to the query's sample_limit.
#pragma once

#include <cstdint>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// A matched sample that may be listed. Refers into the report, so it lives only within a query.
struct Candidate {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  const vessa_package::CycleSample* sample = nullptr;
  // Grows with the position of the sample in report order: the last tie-break.
  std::uint64_t arrival = 0;
};

// Whether `left` is listed before `right`: longer first, then lower tile, then lower offset,
// then earlier arrival. A total order, so selecting the first n agrees with a stable sort.
[[nodiscard]] bool listed_before(const Candidate& left, const Candidate& right) noexcept;

// The candidates that would come first after ordering all of them, kept as they arrive. Holds
// at most `limit` candidates in a heap whose top is the one listed last, so memory stays
// O(limit) and each offer costs O(log limit).
struct Listing {
  std::uint64_t limit = 0;
  std::vector<Candidate> kept;
  std::uint64_t arrivals = 0;
};

// Whether a matched sample of this duration can still be listed: not once the listing is full and
// the sample is shorter than every kept one. Inline, so that most samples skip the call to offer.
inline bool may_list(const Listing& listing, std::uint32_t duration) noexcept {
  if (listing.kept.size() < listing.limit) return true;
  return !listing.kept.empty() && duration >= listing.kept.front().duration;
}

// Offers one matched sample to the listing.
void offer(Listing& listing, std::uint32_t tile, std::uint64_t offset, std::uint32_t duration,
           const vessa_package::CycleSample& sample);

// The kept candidates in listing order; consumes the listing.
[[nodiscard]] std::vector<Candidate> listed_candidates(Listing listing);

// The owned record of a listed candidate: tile, offset and duration from the candidate, the
// rest copied from its sample.
[[nodiscard]] SampleRecord sample_record(const Candidate& candidate);

}  // namespace vessa_profile
