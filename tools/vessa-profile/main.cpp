// vessa-profile: query and calibrate profile report files from the shell, list their samples,
// compare runs and builds, export them for timeline viewers, and generate synthetic reports to try
// it at scale.
//
// Exit statuses: exit_status_help in command_line.hpp, shown by 'help' for every command. Errors go
// to standard error, each starting with "vessa-profile:"; a failing command writes nothing to
// standard output.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.hpp"

// Each command's adder, in commands/<name>.cpp: it adds the command's options to the
// subcommand given and returns what runs the command once they are parsed.
namespace vessa_cli {
Runner add_query(CLI::App& command, const Invocation& invocation);
Runner add_samples(CLI::App& command, const Invocation& invocation);
Runner add_phases(CLI::App& command, const Invocation& invocation);
Runner add_tiles(CLI::App& command, const Invocation& invocation);
Runner add_calibrate(CLI::App& command, const Invocation& invocation);
Runner add_merge(CLI::App& command, const Invocation& invocation);
Runner add_diff(CLI::App& command, const Invocation& invocation);
Runner add_report(CLI::App& command, const Invocation& invocation);
Runner add_export(CLI::App& command, const Invocation& invocation);
Runner add_generate(CLI::App& command, const Invocation& invocation);
Runner add_check(CLI::App& command, const Invocation& invocation);
}  // namespace vessa_cli

namespace {

using vessa_cli::complain;
using vessa_cli::exit_usage;

// What most commands read, said after an argument they took no place for.
constexpr const char* one_report = "; it reads one report";

// One command of the tool: its name, the line 'help' shows for it, and its adder.
struct Command {
  const char* name;
  const char* summary;
  vessa_cli::Runner (*add)(CLI::App& command, const vessa_cli::Invocation& invocation);
  // Said after an argument the command took no place for: what it reads. Empty for commands
  // that read any number of files.
  const char* operands = one_report;
};

// The commands, in the order 'help' lists them.
constexpr Command commands[] = {
    {"query", "Filter, group and summarise the samples of one report, and list the longest.",
     vessa_cli::add_query},
    {"samples", "List every matched sample of one report with its raw readings and timeline.",
     vessa_cli::add_samples},
    {"phases",
     "Why a run is slow: per barrier, the waits, the latecomer, the load balance and what "
     "balancing would save.",
     vessa_cli::add_phases},
    {"tiles",
     "Per tile: cycles of each kind, waits at barriers and how often others waited for it.",
     vessa_cli::add_tiles},
    {"calibrate",
     "Pool the compute samples of reports of one build into per-kernel cycle statistics.",
     vessa_cli::add_calibrate, ""},
    {"merge", "Pool partial calibrations written by 'calibrate --partial' into the database.",
     vessa_cli::add_merge, ""},
    {"diff", "Compare two reports or two calibration databases, and gate on regressions.",
     vessa_cli::add_diff, "; it compares two files, BASE and NEW"},
    {"report",
     "Write one self-contained HTML page that shows a report: where the time goes by step "
     "kind, groups and tiles over time, groups, sample lengths and the longest samples.",
     vessa_cli::add_report},
    {"export", "Write the matched samples of one report as a trace for a timeline viewer.",
     vessa_cli::add_export},
    {"check",
     "Check the health of reports: what in them breaks what the timeline and calibration "
     "assume, and what it does to the answers.",
     vessa_cli::add_check, ""},
    {"generate",
     "Write a synthetic report shaped like a real profiled run (deterministic for a seed).",
     vessa_cli::add_generate},
};

// What the command given on `app` reads, for the message on an argument it did not take.
[[nodiscard]] std::string_view operands_of(const CLI::App& app) {
  const auto selected = app.get_subcommands();
  for (const Command& command : commands) {
    if (!selected.empty() && selected.front()->get_name() == command.name) return command.operands;
  }
  return one_report;
}

// Turns `help [COMMAND]` into `[COMMAND] --help`, and refuses what names no command (with a
// suggestion) or puts a command's option before it: 0, or the exit status after saying why.
int refuse_arguments(const CLI::App& app, std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return complain(exit_usage, "no command given; run 'vessa-profile help' for the commands");
  }
  if (arguments.front() == "help") {
    if (arguments.size() > 2) return complain(exit_usage, "help: name one command");
    if (arguments.size() == 2 && !arguments.back().starts_with('-')) {
      arguments = {arguments.back(), "--help"};
    } else {
      arguments = {"--help"};
    }
  }
  const std::string& first = arguments.front();
  const auto misplaced = vessa_cli::misplaced_option(app, arguments);
  if (misplaced.has_value()) return complain(exit_usage, misplaced.value());
  if (!first.starts_with('-')) {
    const auto names = vessa_cli::command_names(app);
    if (std::ranges::find(names, first) == names.end()) {
      return complain(exit_usage, vessa_cli::unknown_command(app, first));
    }
  }
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{
      "Query and calibrate execution profiles of a many-tile accelerator, stored as JSON report "
      "files (see docs/report-format.md).",
      "vessa-profile"};
  const std::string version = std::string("vessa-profile ") + VESSA_PROFILE_VERSION;
  app.set_version_flag("--version", version);
  app.require_subcommand(1);
  app.footer(
      std::string(vessa_cli::exit_status_help) +
      "\n"
      "-o never replaces an input, writes through symbolic links, and writes FIFOs and devices\n"
      "in place.\n"
      "Run 'vessa-profile help COMMAND' for a command's options and examples.");

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const vessa_cli::Invocation invocation{vessa_cli::shell_words(arguments)};
  std::vector<std::pair<CLI::App*, vessa_cli::Runner>> runners;
  for (const Command& command : commands) {
    CLI::App* subcommand = app.add_subcommand(command.name, command.summary);
    runners.emplace_back(subcommand, command.add(*subcommand, invocation));
    subcommand->footer(subcommand->get_footer() + "\n\n" +
                       std::string(vessa_cli::exit_status_help));
  }
  std::string help_topic;
  app.add_subcommand("help", "Show the commands, or the options and examples of one command.")
      ->add_option("COMMAND", help_topic, "The command to explain");
  for (CLI::App* command : app.get_subcommands({})) command->set_version_flag("--version", version);

  if (const int refused = refuse_arguments(app, arguments); refused != 0) return refused;

  try {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& error) {
    return vessa_cli::usage_error(app, error, operands_of(app));
  }
  for (const auto& command : runners) {
    if (command.first->parsed()) return command.second();
  }
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  vessa_cli::settle_allocator(argv);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The reader stops in time on its own; the work that follows may still run short.
    std::fputs("vessa-profile: the work does not fit in the memory available\n", stderr);
    return vessa_cli::exit_usage;
  } catch (const std::exception& error) {
    // Only running out of memory is expected here; say so rather than abort.
    std::fprintf(stderr, "vessa-profile: %s\n", error.what());
    return vessa_cli::exit_failure;
  }
}
