// One query over one report: which samples to keep, how to group and order them, and what to list.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

// The dimension by which matched samples are grouped.
enum class GroupBy : std::uint8_t {
  Kind,       // "exchange", "compute", "synchronization", "idle"
  Kernel,     // the kernel text; "(no kernel)" for an empty kernel
  Operation,  // the operation text, unchanged
  Phase,      // "phase P/E" for phase P in epoch E
  Tile,       // "tile T" for physical tile T
  Metadata,   // the value of the first entry named Query::metadata_key, or "(missing)"
};

// The order of the group summaries. Ties go to the earlier first_offset, then to the name.
enum class SortBy : std::uint8_t {
  PhaseCycles,    // largest first
  WorkCycles,     // largest first
  MaximumCycles,  // largest first
  Samples,        // most samples first
  Name,           // ascending, byte by byte
};

// A metadata condition: the step carries an entry named `name` (with exactly `value`, if given).
struct MetadataFilter {
  std::string name;
  // Absent: any value of that name will do.
  std::optional<std::string> value;

  friend bool operator==(const MetadataFilter&, const MetadataFilter&) = default;
};

// The parameters of a query. Query{} is the default query: every sample, grouped by kernel,
// ordered by phase cycles, every group, no listing. Text comparisons are exact and byte-wise.
struct Query {
  // Dimension by which matched samples are grouped.
  GroupBy group_by = GroupBy::Kernel;
  // Order of the returned groups.
  SortBy sort_by = SortBy::PhaseCycles;
  // Present: only samples of this kind.
  std::optional<StepKind> kind;
  // Present: only samples whose kernel text equals it (an empty text matches empty kernels).
  std::optional<std::string> kernel;
  // Present: only samples whose operation text contains it.
  std::optional<std::string> operation_contains;
  // Physical tile numbers to keep; empty means every tile.
  std::set<std::uint32_t> tiles;
  // Step phases to keep, whatever the epoch; empty means every phase.
  std::set<std::uint32_t> phases;
  // Conditions that must all hold; empty means no metadata condition.
  std::vector<MetadataFilter> metadata;
  // The metadata name whose value names the group under GroupBy::Metadata; absent means the
  // empty name.
  std::optional<std::string> metadata_key;
  // Present: only samples running at this instant, in cycles after the common origin
  // (offset <= at_offset < offset + duration).
  std::optional<std::uint64_t> at_offset;
  // Present: at most this many groups, the first ones in order; absent means all.
  std::optional<std::uint64_t> limit;
  // At most this many matched samples are listed, longest first; 0 lists none.
  std::uint64_t sample_limit = 0;

  friend bool operator==(const Query&, const Query&) = default;
};

// Whether a sample takes part in `query`. `tile` is the physical tile holding the sample,
// `offset` its offset on the common timeline and `sample_duration` its duration: the predicate
// never reads the raw cycle readings. Allocates nothing.
[[nodiscard]] bool matches_query(const Query& query, std::uint32_t tile,
                                 const vessa_package::CycleSample& sample, std::uint64_t offset,
                                 std::uint32_t sample_duration) noexcept;

// One metadata pair of a listed sample.
struct MetadataEntry {
  std::string name;
  std::string value;

  friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
};

// One listed matched sample, copied out of the report.
struct SampleRecord {
  std::uint32_t physical_tile = 0;
  // Cycles from the common origin to the sample's start.
  std::uint64_t offset = 0;
  // Length in cycles.
  std::uint32_t duration = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // The kind name, as kind_name.
  std::string kind;
  std::string operation;
  // May be empty.
  std::string kernel;
  // Every metadata entry of the step, in order, whatever the query's filters named.
  std::vector<MetadataEntry> metadata;

  friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};

// The answer to one query.
struct QueryReport {
  // The report's clock in hertz.
  std::uint64_t clock_hz = 0;
  // Tile entries in the report, empty ones included.
  std::uint64_t tile_count = 0;
  // Samples in the report, matched or not.
  std::uint64_t sample_count = 0;
  // Samples that matched the query.
  std::uint64_t matched_sample_count = 0;
  // The largest end offset of any sample of the report, matched or not; 0 without samples.
  std::uint64_t profile_span_cycles = 0;
  // profile_span_cycles in milliseconds.
  double profile_span_ms = 0.0;
  // The query's instant, copied.
  std::optional<std::uint64_t> at_offset;
  // The groups, ordered by the query's sort_by and cut to its limit.
  std::vector<GroupSummary> groups;
  // Listed samples: longest first, then by tile, then by offset, then in report order; cut to
  // the query's sample_limit.
  std::vector<SampleRecord> samples;

  friend bool operator==(const QueryReport&, const QueryReport&) = default;
};

// Runs `query` over `report`: places every sample on the common timeline, keeps the matching
// ones, groups and summarises them and lists the longest. Never fails. One pass over the
// samples; the cost grows with the matched samples' group look-ups and the per-group sorts.
[[nodiscard]] QueryReport query(const vessa_package::ProfileReport& report, const Query& query);

// A query's answer with the check of the timeline it was placed on.
struct PlacedQueryReport {
  QueryReport report;
  TimelineCheck timeline;

  friend bool operator==(const PlacedQueryReport&, const PlacedQueryReport&) = default;
};

// Runs `query` over `report` as above with the samples placed by `placement`: every offset in the
// answer (at_offset matching, group offsets, listed samples, the profile span) is on that
// timeline. With CounterPeriod the report equals query(report, query). The same one pass, which
// also fills the check; ExecutionOrder keeps 8 more bytes per matched sample until the groups are
// summarised, and orders each group's spans by a comparison sort.
[[nodiscard]] PlacedQueryReport query(const vessa_package::ProfileReport& report,
                                      const Query& query, Placement placement);

}  // namespace vessa_profile
