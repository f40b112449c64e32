// The matched samples of a query one by one: which samples of a report its filters keep, where
// each one lies in the report and on the common timeline, in a chosen order.
#pragma once

#include <cstdint>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

// The order in which matched samples are returned. Each is a total order: samples equal on every
// other key come in report order.
enum class SampleOrder : std::uint8_t {
  // Tile by tile in report order, each tile's samples in list order.
  Report,
  // Earliest offset first, then lower physical tile, then report order.
  Time,
  // Longest first, then lower physical tile, then earlier offset, then report order: the order in
  // which query() lists samples, so the first n are what a query with sample_limit n lists.
  Length,
};

// One matched sample: where it sits in the report and where it lies on the common timeline.
struct MatchedSample {
  // Index into report.tiles, tiles without samples counted.
  std::uint64_t tile_index = 0;
  // Index into that tile's samples.
  std::uint64_t sample_index = 0;
  // The tile's physical_tile, copied.
  std::uint32_t physical_tile = 0;
  // Length in cycles, as duration(): end minus start modulo 2^32.
  std::uint32_t duration = 0;
  // Cycles from the report's common origin to the start, as the query's offsets: below 2^32 under
  // Placement::CounterPeriod.
  std::uint64_t offset = 0;
  // offset + duration, in 64 bits: the sample occupies [offset, end_offset).
  std::uint64_t end_offset = 0;

  friend bool operator==(const MatchedSample&, const MatchedSample&) = default;
};

// Every sample of `report` that `query` counts as matched, with the same offsets, in `order`. Reads
// only the query's filters (kind, kernel, operation_contains, tiles, phases, metadata, at_offset);
// grouping, sorting and both limits play no part. Copies no texts; empty when nothing matches. One
// pass over the samples, then for Time and Length one O(m log m) sort of the m matched ones; the
// result holds sizeof(MatchedSample), 40 bytes, per matched sample.
[[nodiscard]] std::vector<MatchedSample> matched_samples(const vessa_package::ProfileReport& report,
                                                         const Query& query, SampleOrder order);

// Matched samples with the check of the timeline they were placed on.
struct PlacedSamples {
  std::vector<MatchedSample> samples;
  TimelineCheck timeline;

  friend bool operator==(const PlacedSamples&, const PlacedSamples&) = default;
};

// matched_samples with the samples placed by `placement`, so that their offsets, and the Time and
// Length orders, are those of query(report, query, placement). With CounterPeriod the samples
// equal matched_samples(report, query, order). The same one pass, which also fills the check.
[[nodiscard]] PlacedSamples matched_samples(const vessa_package::ProfileReport& report,
                                            const Query& query, SampleOrder order,
                                            Placement placement);

}  // namespace vessa_profile
