// The tiles command: one row per tile entry, its cycles of each kind, its waits at barriers, and
// how often the others waited for it.
#include <CLI/CLI.hpp>
#include <memory>

#include "command_line.hpp"
#include "phases_format.hpp"

namespace vessa_cli {
namespace {

// The values of one tiles command as parsed: the options it takes through the helper for phase
// commands, and the order of its rows.
struct TilesCommand {
  PhaseCommandOptions options;
  TileOrder order = TileOrder::Latecomer;
};

void add_options(CLI::App& sub, TilesCommand& command) {
  add_phase_command_options(sub, command.options, false);
  add_choice(sub, "--order", command.order, tile_order_choices,
             "latecomer: the tiles others waited for most often first, then the least "
             "waiting, then report order; wait: most waiting first; report: as stored "
             "(default latecomer)");
  sub.footer(
      "Every tile entry of the report is a row, those without samples included: its compute,\n"
      "exchange, synchronization and idle cycles, its gaps (cycles between its samples that no\n"
      "sample covers), its wait at barriers (before the last tile arrived), the barriers it\n"
      "took part in, how many of them it was the latecomer of, and its largest imbalance: the\n"
      "most, over its barriers, that its compute exceeded the barrier's mean (as a ratio).\n"
      "'vessa-profile help phases' defines barriers, waits and latecomers.\n\n"
      "Examples:\n"
      "  vessa-profile tiles examples/report.json\n"
      "  vessa-profile tiles --limit 5 --format csv run.json\n"
      "  vessa-profile tiles --tile 0-63 --order wait run.json");
}

// Leaves the whole run to run_phase_command and supplies what is particular to tiles: the name of
// the order, a function that turns the analysis into ordered rows, and the writer for those rows.
int run_tiles(const TilesCommand& command) {
  return run_phase_command(
      command.options, false, choice_name(tile_order_choices, command.order),
      [&](const vessa_profile::PhaseReport& analysis) {
        // Runs only once the analysis exists; it captures the command by reference, which holds
        // because the command outlives the call.
        return tiles_in_order(analysis, command.order);
      },
      write_tiles);
}

}  // namespace

Runner add_tiles(CLI::App& sub, const Invocation&) {
  // The runner keeps the command alive, since the options refer to its members when the command
  // line is parsed.
  auto command = std::make_shared<TilesCommand>();
  add_options(sub, *command);
  return [command] { return run_tiles(*command); };
}

}  // namespace vessa_cli
