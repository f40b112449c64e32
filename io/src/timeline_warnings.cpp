/*
 * Turns the result of a timeline check and the findings of a report's health into sentences for
 * the user, each naming the problem, where it is and what follows from it. The entry point puts
 * the timeline warning first, then goes through the findings in their given order, keeping those
 * that bear on where samples are placed. Both kinds of warning describe a location through the
 * same path builder, so a place reads alike in either. Nothing is stored between calls: the
 * placement mode and the check's count decide the wording and which findings are left out.
 */
#include "vessa_io_private/timeline_warnings.hpp"

#include <fmt/format.h>

namespace vessa_io {
namespace {

using vessa_profile::FindingKind;
using vessa_profile::FindingPlace;

// Where a flagged sample of the timeline check is, as a finding names its places.
[[nodiscard]] FindingPlace flagged_place(const vessa_profile::TimelineCheck& timeline) {
  // The timeline check names a sample, not a field, so the member is set here to the start cycle,
  // the value that the warning is about.
  return {static_cast<std::size_t>(timeline.tile_index),
          timeline.physical_tile,
          static_cast<std::size_t>(timeline.sample_index),
          "start_cycle",
          {}};
}

// "tile 3's sample 5 (tiles[0].samples[5].start_cycle)", "tile 3 (tiles[0].physical_tile)".
[[nodiscard]] std::string shown_place(const FindingPlace& place) {
  // Tests whether an index is present, not its value, so sample 0 is still named as a sample.
  if (place.sample_index) {
    return fmt::format("tile {}'s sample {} ({})", place.physical_tile, *place.sample_index,
                       member_path(place));
  }
  return fmt::format("tile {} ({})", place.physical_tile, member_path(place));
}

// How long one counter period lasts at the report's clock, for the warning that names it.
[[nodiscard]] std::string counter_period_time(std::uint64_t clock_hz) {
  // Without a clock there is nothing to divide by; the empty text drops out of the sentence, which
  // then reads "longer than 2^32 cycles, or its samples".
  if (clock_hz == 0) return "";
  // 2^32 cycles. At 1.5 GHz this gives " (2.86 s at this clock)"; at 1 MHz it gives " (4295 s at
  // this clock)", where three significant digits would have printed an exponent.
  constexpr double period = 4294967296.0;
  const double seconds = period / static_cast<double>(clock_hz);
  return seconds < 1000 ? fmt::format(" ({:.3g} s at this clock)", seconds)
                        : fmt::format(" ({:.0f} s at this clock)", seconds);
}

// `long_run` becomes the subject of "places" in both messages, so the caller must pass a singular
// noun phrase.
[[nodiscard]] std::string timeline_warning(const vessa_package::ProfileReport& report,
                                           const vessa_profile::TimelineCheck& timeline,
                                           vessa_profile::Placement placement,
                                           std::string_view long_run) {
  const std::string first = shown_place(flagged_place(timeline));
  if (placement == vessa_profile::Placement::CounterPeriod) {
    const std::string what =
        timeline.count == 1
            ? first + " goes backwards on the timeline"
            : fmt::format("{} samples go backwards on their tiles' timelines, the first {}",
                          timeline.count, first);
    return fmt::format(
        "{}: the run is longer than 2^32 cycles{}, or its samples are out of order; {} places "
        "each tile's samples along its execution order",
        what, counter_period_time(report.clock_hz), long_run);
  }
  // Under any other placement a backward step shows up as a huge forward one: a start 100 cycles
  // before its predecessor is 2^32 - 100 cycles after it, modulo 2^32, hence "about 2^32 cycles
  // late".
  const std::string what =
      timeline.count == 1
          ? first + " starts 2^31 cycles or more after the sample before it"
          : fmt::format(
                "{} samples start 2^31 cycles or more after the sample before them, the "
                "first {}",
                timeline.count, first);
  return fmt::format(
      "{}: most likely the samples are out of order, and {} places such a sample about 2^32 "
      "cycles late",
      what, long_run);
}

// Needs at least one place, which timeline_warnings checks before calling. Distant starts concern
// a pair of tiles, so both are named when exactly two places are given; otherwise the count and
// the first place stand for the rest.
[[nodiscard]] std::string finding_warning(const vessa_profile::Finding& finding) {
  if (finding.kind == FindingKind::DistantStarts && finding.places.size() == 2) {
    return fmt::format("{}: {} and {}: {}", finding_title(finding.kind),
                       shown_place(finding.places[0]), shown_place(finding.places[1]),
                       vessa_profile::finding_effect(finding.kind));
  }
  return fmt::format("{}: {}, the first {}: {}", finding_title(finding.kind), finding.count,
                     shown_place(finding.places.front()),
                     vessa_profile::finding_effect(finding.kind));
}

}  // namespace

// The indices are positions in the report's arrays, not physical tile numbers. Without a sample or
// member the path stops early: tile index 2 alone gives "tiles[2]".
std::string member_path(const FindingPlace& place) {
  std::string path = fmt::format("tiles[{}]", place.tile_index);
  if (place.sample_index) path += fmt::format(".samples[{}]", *place.sample_index);
  if (!place.member.empty()) path += "." + place.member;
  return path;
}

std::string_view finding_title(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::LongSample:
      return "samples of 2^31 cycles or more, or longer than all the others together";
    case FindingKind::OutOfOrder:
      return "samples that start before the sample before them on their tile";
    case FindingKind::Overlap:
      return "samples that start before the sample before them on their tile ends";
    case FindingKind::DistantStarts:
      return "tiles whose first readings lie 2^30 cycles or more apart";
    case FindingKind::LongerThanCounter:
      return "samples 2^32 cycles or more after their tile's first: the run is longer than one "
             "counter period";
    case FindingKind::DuplicateTile:
      return "tile entries whose physical tile number an earlier entry has";
    case FindingKind::UnreadableInvocations:
      return "compute samples whose invocation count cannot be read and counts as 1";
    case FindingKind::TileWithoutSamples:
      return "tile entries without samples";
    case FindingKind::ComputeWithoutKernel:
      return "compute samples without a kernel";
    case FindingKind::MissingKind:
      return "kinds of step that a tile lacks in a phase occurrence other tiles run them in";
  }
  // Reached only by a value that is none of the cases above. The titles are string literals, so
  // the returned views stay valid for the whole run.
  return "";
}

bool warns_on_placement(FindingKind kind, const vessa_profile::TimelineCheck& timeline,
                        vessa_profile::Placement placement) noexcept {
  switch (kind) {
    case FindingKind::OutOfOrder:
      // With a nonzero count the timeline warning already reports samples going backwards, so this
      // finding would repeat it.
      return placement == vessa_profile::Placement::CounterPeriod && timeline.count == 0;
    case FindingKind::LongSample:
    case FindingKind::Overlap:
    case FindingKind::DistantStarts:
    case FindingKind::DuplicateTile:
      return true;
    // The remaining kinds do not become warnings here, a run longer than one counter period among
    // them.
    default:
      return false;
  }
}

std::vector<std::string> timeline_warnings(const vessa_package::ProfileReport& report,
                                           const vessa_profile::TimelineCheck& timeline,
                                           vessa_profile::Placement placement,
                                           const vessa_profile::ReportHealth& health,
                                           std::string_view long_run) {
  std::vector<std::string> warnings;
  if (timeline.count != 0)
    warnings.push_back(timeline_warning(report, timeline, placement, long_run));
  for (const auto& finding : health.findings) {
    // The check for places guards finding_warning, which reads the first one unconditionally.
    if (warns_on_placement(finding.kind, timeline, placement) && !finding.places.empty()) {
      warnings.push_back(finding_warning(finding));
    }
  }
  return warnings;
}

}  // namespace vessa_io
