// Whether a sample takes part in a query: the predicate behind matches_query, inline so that the
// query's pass over millions of samples pays no call per sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// Whether the step carries an entry that satisfies `filter`.
inline bool has_entry(const vessa_package::ProfileStep& step,
                      const MetadataFilter& filter) noexcept {
  return std::ranges::any_of(step.metadata, [&](const auto& entry) {
    return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
  });
}

// Whether the query sets any of the tests of sample_matches, which otherwise matches every sample.
inline bool filters_samples(const Query& query) noexcept {
  return query.at_offset || query.kind || query.kernel || query.operation_contains ||
         !query.tiles.empty() || !query.phases.empty() || !query.metadata.empty();
}

// As matches_query. Inlined even into the query's many instantiations of its pass.
[[gnu::always_inline]] inline bool sample_matches(const Query& query, std::uint32_t tile,
                                                  const vessa_package::CycleSample& sample,
                                                  std::uint64_t offset,
                                                  std::uint32_t sample_duration) noexcept {
  // Cheap tests first: the instant needs only what the caller has computed already; the metadata
  // test, which scans entries per filter, comes last.
  if (query.at_offset) {
    const std::uint64_t at = *query.at_offset;
    // Held at the top of the range rather than wrapping, so a caller's offset near 2^64 cannot
    // turn the end into a small number.
    const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - sample_duration
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : offset + sample_duration;
    if (at < offset || at >= end) return false;
  }
  const auto& step = sample.step;
  if (query.kind && kind_of(sample) != *query.kind) return false;
  if (query.kernel && step.kernel != *query.kernel) return false;
  if (query.operation_contains &&
      step.operation.find(*query.operation_contains) == std::string::npos) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  if (!query.phases.empty() && !query.phases.contains(step.phase)) return false;
  return std::ranges::all_of(query.metadata,
                             [&](const MetadataFilter& filter) { return has_entry(step, filter); });
}

}  // namespace vessa_profile
