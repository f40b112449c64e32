// The merge command: pools partial calibrations into the database.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "merge_tree.hpp"
#include "pooling.hpp"

namespace vessa_cli {
namespace {

// Reads partial calibrations one by one, lets a ledger decide whether each may be counted, and
// pools the admitted ones in a MergeTree. The output is opened first and written last, so a
// refused partial ends the command before any pooled result is written. The ledger and the tree
// live for one run and are fed in the order of the paths.
struct MergeCommand {
  std::vector<std::string> partials;
  PoolOutput output;
};

void add_options(CLI::App& sub, MergeCommand& command) {
  sub.add_option("PART", command.partials,
                 "Partial calibration files; - reads standard input. A file named twice is read "
                 "once, with a warning");
  add_pool_output_options(sub, command.output);
  sub.footer(
      "The database is the one 'calibrate' gives for all the partials' reports at once. A\n"
      "partial whose reports were all merged before is counted once, with a warning; partials\n"
      "that share only some reports cannot be merged, since a report must count once.\n\n"
      "Examples:\n"
      "  vessa-profile merge --target vessa21 --build-id nightly -o calibration.json "
      "day1.vcal day2.vcal\n"
      "  vessa-profile merge --partial -o week.vcal day*.vcal");
}

int run_merge(const CLI::App& sub, const MergeCommand& command) {
  auto opened = open_pool(sub, command.output, command.partials);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [paths, output] = std::get<PoolFiles>(opened);

  MergeTree pooled;
  PoolLedger ledger;
  // Walks the paths returned by open_pool rather than command.partials, which may name a file
  // twice.
  for (const auto& path : paths) {
    auto read = read_partial(path);
    if (const int* status = std::get_if<int>(&read)) return *status;
    auto& partial = std::get<vessa_profile::PartialCalibration>(read);
    // A partial holds a clock exactly when it holds reports.
    if (partial.reports.empty() || !partial.clock_hz) continue;
    const std::string name = message_name(path);
    // After a partial with reports A and B, one with just A is Repeated, while one with B and C is
    // Overlapping: its pooled figures can't be split to leave B out.
    switch (admit(ledger, name, *partial.clock_hz, partial.reports).admission) {
      case Admission::Pool:
        // The partial may be moved from here because admit has already looked at its clock and
        // reports, and name is a separate string.
        pooled.add(std::move(partial));
        break;
      // Not pooled, yet the loop goes on: the mismatch is reported once, after the remaining
      // partials have gone through the ledger.
      case Admission::ClocksDiffer:
        break;
      case Admission::Repeated:
        warn(fmt::format("merge: every report of {} is merged already; it is counted once", name));
        break;
      case Admission::Overlapping:
        return complain(exit_failure,
                        fmt::format("merge: {} shares reports with the partials before it, and "
                                    "holds others: a report must count once; make partials of "
                                    "separate reports",
                                    name));
    }
  }
  // Must precede write_pooled, since partials with another clock were left out of the tree and the
  // result would lack them.
  if (ledger.clocks_differ) return complain(exit_failure, clock_mismatch(ledger));
  return write_pooled(command.output, pooled.take(), output);
}

}  // namespace

Runner add_merge(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<MergeCommand>();
  add_options(sub, *command);
  return [&sub, command] { return run_merge(sub, *command); };
}

}  // namespace vessa_cli
