/*
 * Wraps the inlined sample_matches in an ordinary function, so both give the same answer.
 */
#include "matching.hpp"

namespace vessa_profile {

bool matches_query(const Query& query, std::uint32_t tile, const vessa_package::CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) noexcept {
  return sample_matches(query, tile, sample, offset, sample_duration);
}

}  // namespace vessa_profile
