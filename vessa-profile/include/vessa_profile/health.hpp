// A report's health: what in a report breaks what the timeline and calibration assume, counted,
// with the first places where it occurs and what it does to the answers.
//
// The analysis itself defines an answer for every report; these checks sit around it and change
// none of its results. A fault changes answers (samples placed where they did not run, counts
// that calibration cannot read); a note does not, but is worth knowing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_package/report.hpp"

namespace vessa_profile {

// What a finding is about. In the order in which a report's findings are listed.
enum class FindingKind : std::uint8_t {
  // A sample of 2^31 cycles or more, or, in a run of at least three samples, one longer than all
  // the other samples together: most often an end reading below its start reading.
  LongSample,
  // A sample that starts before the sample before it on its tile.
  OutOfOrder,
  // A sample that starts after the sample before it on its tile but before that one ends.
  Overlap,
  // Tiles whose first readings lie 2^30 cycles or more apart on the counter circle.
  DistantStarts,
  // A sample that starts 2^32 cycles or more after its tile's first, so that the counter period
  // places it too early: the run is longer than one counter period.
  LongerThanCounter,
  // A tile entry whose physical tile number an earlier entry has.
  DuplicateTile,
  // A compute sample with a kernel whose first "invocations" value calibration cannot read, or
  // reads as 0: it counts as one invocation.
  UnreadableInvocations,
  // A tile entry without samples.
  TileWithoutSamples,
  // A compute sample without a kernel: queries group it as "(no kernel)", calibration skips it.
  ComputeWithoutKernel,
  // A tile that runs a phase occurrence (phase and epoch) but no sample of a kind that other
  // tiles run in it.
  MissingKind,
};

// The number of kinds of finding.
inline constexpr std::size_t finding_kind_count = 10;

// Whether a finding changes answers.
enum class Severity : std::uint8_t { Fault, Note };

[[nodiscard]] Severity severity(FindingKind kind) noexcept;

// The finding's name in lower case with underscores, as JSON names it: "long_sample",
// "out_of_order", "overlap", "distant_starts", "longer_than_counter", "duplicate_tile",
// "unreadable_invocations", "tile_without_samples", "compute_without_kernel", "missing_kind".
[[nodiscard]] std::string_view finding_name(FindingKind kind) noexcept;

// One sentence on what the finding does to the answers.
[[nodiscard]] std::string_view finding_effect(FindingKind kind) noexcept;

// Where a finding occurs.
struct FindingPlace {
  // The tile entry's index in the report's list, and its physical tile number.
  std::size_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  // The sample's index in the tile's list; absent for a finding about the tile as a whole.
  std::optional<std::size_t> sample_index;
  // The member of the sample (or tile) concerned, as a path below it: "end_cycle",
  // "step.metadata[1].value", "step.kernel"; empty for the sample or tile as a whole.
  std::string member;
  // What the place's numbers cannot say: the unreadable value, or the kind and the phase
  // occurrence that are missing ("idle in phase 3/0"). Outside text: escape it before showing it.
  std::string detail;

  friend bool operator==(const FindingPlace&, const FindingPlace&) = default;
};

// The most places a finding keeps, the first in report order.
inline constexpr std::size_t kept_finding_places = 3;

// One kind of finding over the whole report.
struct Finding {
  FindingKind kind = FindingKind::LongSample;
  // How often it occurs: samples, tile entries, or (tile, phase occurrence, kind) triples for
  // MissingKind; 1 for DistantStarts, whose places are the earliest and the latest tile.
  std::uint64_t count = 0;
  // The first places, in report order, at most kept_finding_places of them.
  std::vector<FindingPlace> places;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// Every kind of finding that occurs in a report, in FindingKind order; empty for a healthy one.
struct ReportHealth {
  std::vector<Finding> findings;

  friend bool operator==(const ReportHealth&, const ReportHealth&) = default;
};

// Whether any finding of `health` is a fault.
[[nodiscard]] bool has_faults(const ReportHealth& health) noexcept;

// Which findings a check looks for.
enum class HealthScope : std::uint8_t {
  // Every kind of finding.
  Everything,
  // Only what changes where samples are placed on the timeline: LongSample, OutOfOrder, Overlap,
  // DistantStarts, LongerThanCounter and DuplicateTile. Reads no step.
  Placement,
};

// Checks every sample of `report` in one pass, plus a pass over the phase occurrences each tile
// runs. Allocates per tile and per phase occurrence, not per sample; under HealthScope::Placement
// per tile only.
[[nodiscard]] ReportHealth check_report(const vessa_package::ProfileReport& report,
                                        HealthScope scope = HealthScope::Everything);

}  // namespace vessa_profile
