// The report command: one self-contained HTML page that shows a report.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "group_order.hpp"
#include "html_report.hpp"
#include "placing.hpp"

namespace vessa_cli {
namespace {

// The values of one report command as parsed, with the defaults that the help text names. Unlike
// query, it lists samples without being asked to.
struct ReportCommand {
  GroupQueryOptions query;
  std::uint64_t sample_limit = 20;
  std::uint64_t buckets = 200;
  std::string output;
  // The command line as typed, for the page's header.
  std::string command_line;
};

// The most time buckets a report may ask for: each is a bar per group in the activity chart.
constexpr std::uint64_t most_buckets = 1000;

// Ties the options to members of the command; the values arrive when the command line is parsed,
// after this has returned.
void add_options(CLI::App& sub, ReportCommand& command) {
  add_group_query_options(sub, command.query,
                          "At most this many groups in the table and the charts (the charts name "
                          "at most 8, the rest are drawn as other groups)");
  sub.add_option("--samples", command.sample_limit,
                 "List this many matched samples, longest first (default 20)")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  // The second bound, 1, rejects a count of zero, so the activity chart has at least one bucket.
  sub.add_option("--buckets", command.buckets,
                 fmt::format("Time buckets of the activity chart, from 1 to {} (default 200)",
                             most_buckets))
      ->type_name("N")
      ->transform(unsigned_decimal(most_buckets, 1));
  add_output_option(sub, command.output);
  add_reading_options(sub, command.query.reading);
  add_long_run_option(sub, command.query.long_run);
  sub.footer(
      "The page needs no network and no script: open it from disk in any browser. Hover a\n"
      "bar or cell for its exact figures.\n\n"
      "Examples:\n"
      "  vessa-profile report examples/report.json -o report.html\n"
      "  vessa-profile report --kind compute --group-by operation --buckets 400 run.json -o "
      "run.html");
}

// Checks the options, reads the report, figures the activity of every group, puts the groups in
// order and writes the page in one piece. The result is the exit status.
int run_report(const ReportCommand& command) {
  const auto& options = command.query;
  if (const auto misuse = grouping_misuse(options.group_by, options.metadata_key)) {
    return complain(exit_usage, "report: " + *misuse);
  }
  // Checked before the report is opened, so that a forgotten -o fails at once and not after a long
  // read.
  if (writes_to_terminal(command.output)) {
    return complain(exit_usage,
                    "report: the page is HTML for a browser: name a file with -o, or redirect "
                    "standard output");
  }
  auto opened = open_and_read(options.report, command.output, options.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const auto plan = group_query_plan(options, command.sample_limit);

  HtmlReportContent content;
  // Set before placing, because place_and_check gets the same name below.
  content.report_name = message_name(options.report);
  content.query_text = command.command_line;
  content.version = VESSA_PROFILE_VERSION;
  auto placed = place_and_check(report, placement(options.long_run), options.reading,
                                content.report_name, [&](vessa_profile::Placement how) {
                                  return vessa_profile::activity(report, resolve(plan, report),
                                                                 command.buckets, how);
                                });
  if (const int* status = std::get_if<int>(&placed)) return *status;
  content.activity = std::move(std::get<vessa_profile::PlacedActivityReport>(placed).activity);
  // Every group is figured; the tool orders them, and its limit cuts the table and the charts.
  auto& groups = content.activity.query.groups;
  // Entry i of both lists belongs to the same group, so the two have to be reordered alike.
  auto& figures = content.activity.groups;
  // Holds old positions in their new order: 2, 0, 1 puts the third group first. As the elements
  // are moved out, a position may appear only once.
  const auto order = arrangement(groups, options.sort_by, options.reverse);
  // The lists are rebuilt aside, since writing into the old ones would overwrite groups that are
  // still to be moved.
  std::vector<vessa_profile::GroupSummary> arranged_groups;
  std::vector<vessa_profile::GroupActivity> arranged_figures;
  arranged_groups.reserve(order.size());
  arranged_figures.reserve(order.size());
  for (const std::size_t i : order) {
    arranged_groups.push_back(std::move(groups[i]));
    arranged_figures.push_back(std::move(figures[i]));
  }
  // Both names are references into content.activity, so these assignments change what html_report
  // receives.
  groups = std::move(arranged_groups);
  figures = std::move(arranged_figures);
  // Without a limit the largest count stands for no cut. The lists stay whole either way; the
  // limit travels beside them as a number.
  content.table_groups = options.limit.value_or(max_u64);
  content.chart_groups = options.limit.value_or(max_u64);
  output.write(html_report(content));
  // Moves the report away, so it comes after the page is written.
  keep_until_exit(std::move(report));
  return finish(output);
}

}  // namespace

Runner add_report(CLI::App& sub, const Invocation& invocation) {
  auto command = std::make_shared<ReportCommand>();
  // Copied into the command, since run_report is not given the invocation.
  command->command_line = invocation.command_line;
  add_options(sub, *command);
  return [command] { return run_report(*command); };
}

}  // namespace vessa_cli
