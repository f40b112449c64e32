// The phases command: one row per barrier, with its waits, its latecomer, its load balance and
// what balancing it would save.
#include <CLI/CLI.hpp>
#include <memory>

#include "command_line.hpp"
#include "phases_format.hpp"

namespace vessa_cli {
namespace {

// Reports how well a run's tiles were balanced at each barrier, in an order chosen on the command
// line. add_phases binds the options to a shared PhasesCommand, and the runner it returns passes
// them to run_phase_command. That shared driver is given two pieces specific to this command: a
// callback that puts the barriers of an analysis in order, and write_barriers to print them. The
// long text defines every printed figure and is shown as the footer of the help, so it has to
// change together with the calculations.
constexpr std::string_view figures_help =
    "A run is read as bulk-synchronous: each tile computes, synchronizes, exchanges.\n"
    "  barrier      the synchronization samples of one (phase, epoch) over all tiles; a\n"
    "               tile's sync run is its consecutive sync samples of that (phase, epoch).\n"
    "               A tile that syncs twice under one (phase, epoch) takes part in two\n"
    "               barriers, told apart by their occurrence (0, 1, ...); a tile without\n"
    "               the sync run takes no part, its compute counts to its next barrier\n"
    "  superstep    of a tile for a barrier: its samples after its previous sync run (or\n"
    "               from its first sample) to the end of this sync run, whatever their\n"
    "               phases; C, X, I are its compute, exchange and idle cycles, and its gaps\n"
    "               the cycles between its samples that no sample covers\n"
    "  s_t, e_t     when tile t's sync run starts, and its largest end offset\n"
    "  last arrival L, the largest s_t. The latecomer is the tile with s_t = L (the first\n"
    "               in report order on a tie); its kernel, the one it computed longest\n"
    "  wait         sum over the tiles of max(0, min(e_t, L) - s_t): time spent in the\n"
    "               barrier before the last tile arrived; completion, the time after it\n"
    "  first offset the earliest superstep start; span, from it to the latest e_t\n"
    "  load balance (sum of C / n) / max C over the barrier's n tiles (- when max C is 0);\n"
    "               0.8 and above counts as acceptable\n"
    "  communication efficiency  max C / span; parallel efficiency, their product\n"
    "  recoverable  max C - sum of C / n: what perfect balance of compute would save\n"
    "               (recoverable_cycles exact, recoverable_floor its floor)\n"
    "The run's figures add the barriers' waits, compute, largest compute and recoverable\n"
    "cycles; its load balance is (sum of C / tiles in barriers) / sum of max C, and its span\n"
    "the largest end offset. --tile keeps those tiles as if the others were absent; --phase\n"
    "keeps the barriers of those phases. Filters that would take samples out of a superstep\n"
    "(--kind, --kernel, --operation, --metadata, --at) are refused.\n"
    "The sentence above the table names the barrier whose balance would save the most.\n\n"
    "Examples:\n"
    "  vessa-profile phases examples/report.json\n"
    "  vessa-profile phases --order recoverable --limit 10 run.json\n"
    "  vessa-profile phases --phase 2 --format csv examples/report.json\n"
    "  vessa-profile tiles --limit 5 run.json";

struct PhasesCommand {
  PhaseCommandOptions options;
  BarrierOrder order = BarrierOrder::Time;
};

void add_options(CLI::App& sub, PhasesCommand& command) {
  add_phase_command_options(sub, command.options, true);
  add_choice(sub, "--order", command.order, barrier_order_choices,
             "time: by last arrival, then phase and epoch; recoverable, wait, span: largest "
             "first (default time)");
  // As an example of these figures, take two tiles that start together, compute 60 and 100 cycles
  // and then sync at once, both until 125. The last arrival is 100, the wait 40, the load balance
  // 80 / 100 = 0.8 and the recoverable time 20 cycles. Communication efficiency is 100 / 125 =
  // 0.8, so parallel efficiency is 0.64.
  sub.footer(std::string(figures_help));
}

int run_phases(const PhasesCommand& command) {
  // The order is passed twice: as its command-line spelling, looked up in the same table that
  // parsed it, and through the callback that applies it. Both must come from command.order, or the
  // name would not match the rows. The callback captures by reference, so it may be used only
  // until this call returns.
  return run_phase_command(
      command.options, true, choice_name(barrier_order_choices, command.order),
      [&](const vessa_profile::PhaseReport& analysis) {
        return barriers_in_order(analysis, command.order);
      },
      write_barriers);
}

}  // namespace

Runner add_phases(CLI::App& sub, const Invocation&) {
  // Shared with the returned runner because CLI11 fills the fields after this function has ended.
  auto command = std::make_shared<PhasesCommand>();
  add_options(sub, *command);
  return [command] { return run_phases(*command); };
}

}  // namespace vessa_cli
