// The export command: the matched samples of one report as a trace for a timeline viewer.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "command_line.hpp"
#include "placing.hpp"
#include "trace_event.hpp"

namespace vessa_cli {
namespace {

// Turns one report into trace events, limited to the samples that pass the filters and touch an
// optional window of cycles. add_export binds the command-line options to a shared ExportCommand
// and returns a runner, so the fields are filled by parsing and read only when run_export runs.
// run_export goes in a fixed order: reject a bad window, open and read, refuse a zero clock, place
// the samples, write, finish. Each stage that can fail hands back an exit status, which ends the
// command before any later stage starts.
struct ExportCommand {
  std::string report;
  ReadingFlags reading;
  bool long_run = false;
  FilterOptions filters;
  // The window on the timeline, in cycles; an absent end is open.
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  ExportFormat format = ExportFormat::TraceEvent;
  std::string output;
};

void add_options(CLI::App& sub, ExportCommand& command) {
  add_report_and_filters(sub, command.report, command.filters);
  sub.add_option("--from", command.from,
                 "Only samples that run at or after this instant, in cycles after the report's "
                 "common origin (default: from the start)")
      ->type_name("CYCLES")
      ->transform(unsigned_decimal(max_u64));
  sub.add_option("--to", command.to,
                 "Only samples that start before this instant, in cycles after the report's "
                 "common origin (default: to the end)")
      ->type_name("CYCLES")
      ->transform(unsigned_decimal(max_u64));
  add_choice(sub, "--format", command.format, export_formats,
             "Output format (default trace-event)");
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  add_long_run_option(sub, command.long_run);
  sub.footer(
      "trace-event is the Chrome trace-event format (JSON), which Perfetto's UI\n"
      "(https://ui.perfetto.dev, Open trace file) and chrome://tracing open. The report is one\n"
      "process; each tile entry with a matched sample is a thread named 'tile N', sorted by\n"
      "tile, and samples that overlap on a tile go to its thread 'tile N: overlapping'. Each\n"
      "matched sample is a complete event named after its kernel (its operation when it has\n"
      "none), with its kind as category and its step's phase, epoch, operation, kernel and\n"
      "metadata as arguments. Times are in microseconds after the report's earliest first\n"
      "reading, exact enough that value * clock_hz / 10^6, rounded to the nearest integer,\n"
      "gives the cycles back; a duration is lowered by a few units in the last place of a\n"
      "double where ts + dur would otherwise pass the next sample's ts in a viewer. A report\n"
      "whose clock is 0 is refused.\n\n"
      "--from and --to keep the samples that run during at least one cycle of [FROM, TO),\n"
      "whole, even when they stick out of it; a zero-length sample is kept when its instant\n"
      "lies in the window. Either end may be left open; FROM must be below TO.\n\n"
      "Examples:\n"
      "  vessa-profile export examples/report.json -o trace.json\n"
      "  vessa-profile export --tile 0-63 --from 1000000 --to 2000000 run.json -o part.json\n"
      "  vessa-profile export --kind compute --phase 3 run.json -o compute.json");
}

// Returns the message for an unusable window, or nullopt when the window is fine. An open end on
// either side makes every value of the other acceptable, so only a pair is compared.
[[nodiscard]] std::optional<std::string> export_misuse(const ExportCommand& command) {
  if (!command.from || !command.to) return std::nullopt;
  if (*command.from > *command.to) {
    return fmt::format(
        "--from {} is after --to {}; the window holds the cycles from --from up to, not "
        "including, --to",
        *command.from, *command.to);
  }
  // The window is half-open, so equal ends hold no cycle: --from 500 --to 500 would ask for [500,
  // 500). The message offers --at 500 instead, which selects by a single instant.
  if (*command.from == *command.to) {
    return fmt::format(
        "--from and --to are both {}, an empty window; --at {} keeps the samples running at "
        "that instant",
        *command.from, *command.from);
  }
  return std::nullopt;
}

int run_export(const ExportCommand& command) {
  // Checked before open_and_read, so a mistyped window is reported without the report being read
  // or the output opened.
  if (const auto misuse = export_misuse(command)) return complain(exit_usage, "export: " + *misuse);
  auto opened = open_and_read(command.report, command.output, command.reading);
  // The variant holds either an exit status or the opened pair. The status is returned as it is,
  // with no further message from here.
  if (const int* status = std::get_if<int>(&opened)) return *status;
  // Bound by reference into opened, which is deliberately not const: report is moved out of it at
  // the end, and output is written through it.
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const std::string name = message_name(command.report);
  // Trace times are microseconds, that is cycles * 10^6 / clock_hz, so a clock of 0 would leave
  // nothing to divide by. With a clock of 1000000000, for example, 2500 cycles become 2.5
  // microseconds.
  if (report.clock_hz == 0) {
    return complain(exit_usage,
                    fmt::format("export: {} has clock_hz 0, so its cycles have no time scale; a "
                                "trace needs the clock to place them in time",
                                name));
  }
  // An end that was not given keeps the default of TimelineWindow, so those defaults have to mean
  // an open end.
  TimelineWindow window;
  if (command.from) window.from = *command.from;
  if (command.to) window.to = *command.to;
  // The placement to use is handed to the callback as how, so the callback must do the whole
  // selection from that argument alone. The filters are resolved against this report inside it,
  // because they are planned from the command line without knowing the report.
  const auto placed = place_and_check(
      report, placement(command.long_run), command.reading, name,
      [&](vessa_profile::Placement how) {
        return trace_samples(report, resolve(plan_filters(command.filters), report), window, how);
      });
  if (const int* status = std::get_if<int>(&placed)) return *status;
  // The writer gets the address of report, so report must stay in place until this call returns.
  // The ends go along as optionals, which keeps an absent end distinct from a given 0.
  write_trace_events(output, {&report, name, std::get<vessa_profile::PlacedSamples>(placed).samples,
                              command.from, command.to});
  // Must come after the writing: the move empties the report that the writer was pointed at.
  keep_until_exit(std::move(report));
  return finish(output);
}

}  // namespace

// CLI11 stores references to the command's fields and fills them during parsing, after this
// function has returned. The runner's shared pointer is what keeps them alive, so the runner has
// to outlive the parse.
Runner add_export(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<ExportCommand>();
  add_options(sub, *command);
  return [command] { return run_export(*command); };
}

}  // namespace vessa_cli
