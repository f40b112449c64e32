// What the commands that place samples on the timeline share: --long-run, and the warnings of a
// timeline that may place samples where they did not run.
#pragma once

#include <CLI/CLI.hpp>
#include <future>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "reading.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/health.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_cli {

// Adds --long-run.
void add_long_run_option(CLI::App& command, bool& long_run);

// How --long-run places samples.
[[nodiscard]] constexpr vessa_profile::Placement placement(bool long_run) noexcept {
  return long_run ? vessa_profile::Placement::ExecutionOrder
                  : vessa_profile::Placement::CounterPeriod;
}

// The report's placement faults that the placing pass does not check, looked for on a thread of
// their own while the command places the samples: one more walk over every sample, which would
// otherwise add about a third to a query. `report` must outlive the result.
using PlacementFaults = std::future<vessa_profile::ReportHealth>;
[[nodiscard]] PlacementFaults look_for_placement_faults(const vessa_package::ProfileReport& report);

// Says on standard error what may be wrong with the timeline of the report named `name`, placed
// by `placement`: the placing pass's `timeline` check, then the report's other placement
// `faults`, each once with a count. Under --strict they are errors: the exit status then (2),
// otherwise 0.
[[nodiscard]] int check_placement(const vessa_package::ProfileReport& report,
                                  const vessa_profile::TimelineCheck& timeline,
                                  vessa_profile::Placement placement, PlacementFaults faults,
                                  const ReadingFlags& reading, std::string_view name);

// Runs `place`, one of the library's placing passes given `placement`, over the report named
// `name` while its other placement faults are looked for beside it, then warns about its timeline
// as check_placement does. What the pass gives, or the exit status of a refusal under --strict.
template <typename Place>
[[nodiscard]] auto place_and_check(const vessa_package::ProfileReport& report,
                                   vessa_profile::Placement placement, const ReadingFlags& reading,
                                   std::string_view name, const Place& place)
    -> std::variant<std::invoke_result_t<const Place&, vessa_profile::Placement>, int> {
  auto faults = look_for_placement_faults(report);
  auto placed = place(placement);
  if (const int status =
          check_placement(report, placed.timeline, placement, std::move(faults), reading, name)) {
    return status;
  }
  return placed;
}

}  // namespace vessa_cli
