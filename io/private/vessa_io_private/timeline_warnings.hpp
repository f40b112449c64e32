// What the tool and the Python package say about a report whose samples may be placed wrongly on
// the timeline, and how both name the places of a health finding, written once so that both say
// the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/health.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_io {

// The place as a member path of the report: "tiles[1].samples[2].end_cycle", "tiles[7]".
[[nodiscard]] std::string member_path(const vessa_profile::FindingPlace& place);

// What a finding is, as a short plural phrase: "samples out of order on their tile".
[[nodiscard]] std::string_view finding_title(vessa_profile::FindingKind kind) noexcept;

// Whether a finding changes where samples placed by `placement` land, and so warns wherever
// samples are placed, beside the placing pass's `timeline` check. That check sees a run longer
// than the counter period, and along the execution order every sample out of order; placed by
// the counter period, a sample that starts before the one before it may land far later instead
// of backwards, which warns as such when the check found nothing.
[[nodiscard]] bool warns_on_placement(vessa_profile::FindingKind kind,
                                      const vessa_profile::TimelineCheck& timeline,
                                      vessa_profile::Placement placement) noexcept;

// The warnings of a report placed by `placement`, one sentence each, in the order they are said:
// the placing pass's `timeline` check first, then each placement finding of `health` once with
// its count and first place. `long_run` is how the caller offers execution-order placement
// ("--long-run", "long_run=True"). Outside text is left as it is: escape it where shown.
[[nodiscard]] std::vector<std::string> timeline_warnings(
    const vessa_package::ProfileReport& report, const vessa_profile::TimelineCheck& timeline,
    vessa_profile::Placement placement, const vessa_profile::ReportHealth& health,
    std::string_view long_run);

}  // namespace vessa_io
