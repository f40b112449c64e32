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

struct ReportCommand {
  std::string report;
  ReadingFlags reading;
  bool long_run = false;
  FilterOptions filters;
  std::optional<vessa_profile::GroupBy> group_by;
  std::optional<std::string> metadata_key;
  GroupOrder sort_by = GroupOrder::WorkCycles;
  bool reverse = false;
  std::optional<std::uint64_t> limit;
  std::uint64_t sample_limit = 20;
  std::uint64_t buckets = 200;
  std::string output;
  // The command line as typed, for the page's header.
  std::string command_line;
};

// The most time buckets a report may ask for: each is a bar per group in the activity chart.
constexpr std::uint64_t most_buckets = 1000;

void add_options(CLI::App& sub, ReportCommand& command) {
  add_report_and_filters(sub, command.report, command.filters);
  add_grouping_options(sub, command.group_by, command.metadata_key);
  add_choice(sub, "--sort-by,--order", command.sort_by, group_order_choices,
             "Order of the groups (default work-cycles, the share, largest first)");
  sub.add_flag("--reverse", command.reverse, "Reverse the order of the groups");
  sub.add_option("--limit", command.limit,
                 "At most this many groups in the table and the charts (the charts name at most "
                 "8, the rest are drawn as other groups)")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  sub.add_option("--samples", command.sample_limit,
                 "List this many matched samples, longest first (default 20)")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  sub.add_option("--buckets", command.buckets,
                 fmt::format("Time buckets of the activity chart, from 1 to {} (default 200)",
                             most_buckets))
      ->type_name("N")
      ->transform(unsigned_decimal(most_buckets, 1));
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  add_long_run_option(sub, command.long_run);
  sub.footer(
      "The page needs no network and no script: open it from disk in any browser. Hover a\n"
      "bar or cell for its exact figures.\n\n"
      "Examples:\n"
      "  vessa-profile report examples/report.json -o report.html\n"
      "  vessa-profile report --kind compute --group-by operation --buckets 400 run.json -o "
      "run.html");
}

int run_report(const ReportCommand& command) {
  if (const auto misuse = grouping_misuse(command.group_by, command.metadata_key)) {
    return complain(exit_usage, "report: " + *misuse);
  }
  if (writes_to_terminal(command.output)) {
    return complain(exit_usage,
                    "report: the page is HTML for a browser: name a file with -o, or redirect "
                    "standard output");
  }
  auto opened = open_and_read(command.report, command.output, command.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  auto plan = grouped_plan(command.filters, command.group_by, command.metadata_key);
  plan.query.sort_by = library_order(command.sort_by);
  plan.query.sample_limit = command.sample_limit;

  HtmlReportContent content;
  content.report_name = message_name(command.report);
  content.query_text = command.command_line;
  content.version = VESSA_PROFILE_VERSION;
  auto placed = place_and_check(report, placement(command.long_run), command.reading,
                                content.report_name, [&](vessa_profile::Placement how) {
                                  return vessa_profile::activity(report, resolve(plan, report),
                                                                 command.buckets, how);
                                });
  if (const int* status = std::get_if<int>(&placed)) return *status;
  content.activity = std::move(std::get<vessa_profile::PlacedActivityReport>(placed).activity);
  // Every group is figured; the tool orders them, and its limit cuts the table and the charts.
  auto& groups = content.activity.query.groups;
  auto& figures = content.activity.groups;
  const auto order = arrangement(groups, command.sort_by, command.reverse);
  std::vector<vessa_profile::GroupSummary> arranged_groups;
  std::vector<vessa_profile::GroupActivity> arranged_figures;
  arranged_groups.reserve(order.size());
  arranged_figures.reserve(order.size());
  for (const std::size_t i : order) {
    arranged_groups.push_back(std::move(groups[i]));
    arranged_figures.push_back(std::move(figures[i]));
  }
  groups = std::move(arranged_groups);
  figures = std::move(arranged_figures);
  content.table_groups = command.limit.value_or(max_u64);
  content.chart_groups = command.limit.value_or(max_u64);
  output.write(html_report(content));
  keep_until_exit(std::move(report));
  return finish(output);
}

}  // namespace

Runner add_report(CLI::App& sub, const Invocation& invocation) {
  auto command = std::make_shared<ReportCommand>();
  command->command_line = invocation.command_line;
  add_options(sub, *command);
  return [command] { return run_report(*command); };
}

}  // namespace vessa_cli
