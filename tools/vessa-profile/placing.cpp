/*
 * Joins two checks of a timeline into one set of warnings: look_for_placement_faults starts a walk
 * over the report in the background, and check_placement later collects its result, adds the
 * placing pass's own findings and settles the exit status.
 */
#include "placing.hpp"

#include "command_line.hpp"
#include "vessa_io_private/timeline_warnings.hpp"

namespace vessa_cli {

void add_long_run_option(CLI::App& command, bool& long_run) {
  command.add_flag("--long-run", long_run,
                   "Place each tile's samples along its execution order, each after the one "
                   "before it, so that a run longer than one counter period (2^32 cycles) is "
                   "placed right; a sample that starts 2^31 cycles or more after the one before "
                   "it then warns");
}

PlacementFaults look_for_placement_faults(const vessa_package::ProfileReport& report) {
  // The async policy starts the walk at once; a deferred one would wait until get(). The report is
  // captured by reference.
  return std::async(std::launch::async, [&report] {
    return vessa_profile::check_report(report, vessa_profile::HealthScope::Placement);
  });
}

int check_placement(const vessa_package::ProfileReport& report,
                    const vessa_profile::TimelineCheck& timeline,
                    vessa_profile::Placement placement, PlacementFaults faults,
                    const ReadingFlags& reading, std::string_view name) {
  // get() blocks until the walk has ended, and empties the future.
  const auto warnings =
      vessa_io::timeline_warnings(report, timeline, placement, faults.get(), "--long-run");
  for (const auto& warning : warnings) {
    const std::string message = std::string(name) + ": " + warning;
    // Strict mode still prints every warning before the status is returned below.
    if (reading.strict) {
      complain(exit_usage, message);
    } else {
      warn(message);
    }
  }
  return reading.strict && !warnings.empty() ? exit_usage : 0;
}

}  // namespace vessa_cli
