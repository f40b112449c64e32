// The query command: filters, groups and summarises the samples of one report.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "command_line.hpp"
#include "group_order.hpp"
#include "placing.hpp"
#include "table_format.hpp"
#include "vessa_io/json_writer.hpp"

namespace vessa_cli {
namespace {

// Passed to fmt::format as an argument when the footer is built, not as part of its format string,
// so braces added here would print as they stand. The percentile rule in numbers: for 20 samples
// p95 is the element at floor(19*95/100) = 18, counted from 0, which is the second longest.
constexpr std::string_view figures_help =
    "Figures of a group:\n"
    "  samples, tiles, phases  matched samples; distinct tiles; distinct (phase, epoch) pairs\n"
    "  phase cycles  cycles during which at least one of the group's samples ran: the length\n"
    "                of the union of their intervals on the common timeline\n"
    "  work cycles   the sum of the samples' lengths; active tiles = work / phase cycles\n"
    "  share         the group's work cycles as a percentage of all matched work cycles\n"
    "  mean, p50, p95, max  of the samples' lengths in cycles; pP is the element at index\n"
    "                floor((n-1)*P/100) of the ascending lengths, so p95 of two samples is\n"
    "                the smaller\n"
    "  first offset  when the group's first sample starts, in cycles after the report's\n"
    "                common origin (the earliest first reading of any tile)\n"
    "  last offset   when the group's last sample ends (its end, not its start)\n"
    "Groups are ranked by cost, their work cycles, unless --sort-by says otherwise: on many\n"
    "tiles a busy group runs somewhere almost all the time, so phase cycles saturate at the\n"
    "span (--sort-by phase-cycles is the library's order).\n"
    "--sort-by name compares numbers in names by value ('phase 2/0' before 'phase 10/0'),\n"
    "a display order; --sort-by time lists groups in the order they began.\n";

// The values of one query command as parsed. The initial values are what run_query sees for
// options left out, so they have to agree with the defaults named in the help text.
struct QueryCommand {
  GroupQueryOptions query;
  // Unset counts as 0 wherever it is read, so leaving the option out and giving 0 have the same
  // effect.
  std::optional<std::uint64_t> sample_limit;
  Format format = Format::Table;
  // The empty column list stands for no choice: run_query then puts in the default columns for the
  // table, but hands the empty list on to query_csv.
  TableOptions<GroupColumn> table{column_choices(group_column_names()), {}, false, std::nullopt};
  std::string output;
};

// Ties the options to members of the command, which parsing fills in later, so the command has to
// stay at its address until then.
void add_options(CLI::App& sub, QueryCommand& command) {
  add_group_query_options(sub, command.query, "At most this many groups, the first in order");
  sub.add_option("--samples", command.sample_limit,
                 "List this many matched samples, longest first (default 0: none)")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  add_choice(sub, "--format", command.format, query_formats, "Output format (default table)");
  // Spells out the columns that run_query falls back on for a table, so the help follows a change
  // to default_group_columns. The comma is skipped while the text is empty: a, b and c give
  // "a,b,c".
  std::string default_columns;
  for (const auto column : default_group_columns()) {
    default_columns += default_columns.empty() ? "" : ",";
    default_columns += choice_name(command.table.column_choices, column);
  }
  add_table_options(sub, command.table, default_columns);
  add_csv_raw_option(sub, command.table);
  add_output_option(sub, command.output);
  add_reading_options(sub, command.query.reading);
  add_long_run_option(sub, command.query.long_run);
  sub.footer(fmt::format(
      "{}\n"
      "Examples:\n"
      "  vessa-profile query examples/report.json\n"
      "  vessa-profile query --kind compute --group-by tile --samples 5 examples/report.json\n"
      "  vessa-profile query --group-by phase --order time --columns name,phase_cycles,share "
      "examples/report.json\n"
      "  vessa-profile query --tile 0-3 --phase 1 --metadata block=0 --format csv "
      "examples/report.json\n"
      "  vessa-profile query --at 2000 --group-by operation - < examples/report.json",
      figures_help));
}

// Returns the first conflict found between options, or nothing. It looks at the options alone, so
// run_query can refuse a command before it opens the report or the output.
[[nodiscard]] std::optional<std::string> query_misuse(const QueryCommand& command) {
  if (auto misuse = grouping_misuse(command.query.group_by, command.query.metadata_key)) {
    return misuse;
  }
  // Only a positive count conflicts with CSV; --samples 0 passes.
  if (command.format == Format::Csv && command.sample_limit.value_or(0) > 0) {
    return "--samples: CSV output holds only the groups; list samples with --format table or "
           "json, or as CSV with 'vessa-profile samples --order length --limit N --format csv'";
  }
  return table_option_misuse(command.table, command.format);
}

int run_query(const QueryCommand& command) {
  if (const auto misuse = query_misuse(command)) return complain(exit_usage, "query: " + *misuse);
  const auto& options = command.query;
  auto opened = open_and_read(options.report, command.output, options.reading);
  // An int in the variant is the exit status to end with; otherwise it holds the report and its
  // output.
  if (const int* status = std::get_if<int>(&opened)) return *status;
  // Both names refer into opened, which has to outlive their last use.
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const auto plan = group_query_plan(options, command.sample_limit.value_or(0));

  // The library summarises every group whatever the limit; the tool orders and cuts them itself,
  // so that it can offer its own orders and say how many groups the cut left out.
  auto placed = place_and_check(report, placement(options.long_run), options.reading,
                                message_name(options.report), [&](vessa_profile::Placement how) {
                                  return vessa_profile::query(report, resolve(plan, report), how);
                                });
  if (const int* status = std::get_if<int>(&placed)) return *status;
  QueryAnswer answer =
      vessa_io::uncut_answer(std::move(std::get<vessa_profile::PlacedQueryReport>(placed).report));
  // Ordering has to come before the cut, since the limit keeps the first groups in the order asked
  // for.
  arrange_groups(answer.report.groups, options.sort_by, options.reverse);
  vessa_io::cut_groups(answer, options.limit);

  switch (command.format) {
    case Format::Json:
      output.write(vessa_io::query_json(answer.report, answer.group_count));
      break;
    case Format::Csv:
      output.write(query_csv(answer, command.table.columns, !command.table.no_header,
                             csv_texts(command.table)));
      break;
    case Format::Table: {
      // Bare query runs end up here with an empty list, which is replaced by the columns the help
      // names as default.
      const auto columns =
          command.table.columns.empty() ? default_group_columns() : command.table.columns;
      output.write(query_table(answer, columns, table_style(command.table, output)));
      break;
    }
  }
  // The report is moved from here, so this has to follow its last use.
  keep_until_exit(std::move(report));
  return finish(output);
}

}  // namespace

Runner add_query(CLI::App& sub, const Invocation&) {
  // Parsing writes into the command after this function has returned, so it lives on the heap and
  // the returned runner shares its ownership.
  auto command = std::make_shared<QueryCommand>();
  add_options(sub, *command);
  return [command] { return run_query(*command); };
}

}  // namespace vessa_cli
