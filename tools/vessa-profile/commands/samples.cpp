// The samples command: lists the matched samples of one report.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "command_line.hpp"
#include "placing.hpp"
#include "samples_format.hpp"

namespace vessa_cli {
namespace {

// The values of one samples command as parsed. Its initial values are the defaults for options
// left out: time order, table format, no limit and no chosen columns.
struct SamplesCommand {
  std::string report;
  ReadingFlags reading;
  bool long_run = false;
  FilterOptions filters;
  vessa_profile::SampleOrder order = vessa_profile::SampleOrder::Time;
  std::optional<std::uint64_t> limit;
  Format format = Format::Table;
  // The empty column list means that none were chosen; run_samples then shows all columns, in the
  // table and in CSV alike.
  TableOptions<SampleColumn> table{column_choices(sample_column_names()), {}, false, std::nullopt};
  std::string output;
};

void add_options(CLI::App& sub, SamplesCommand& command) {
  add_report_and_filters(sub, command.report, command.filters);
  add_choice(sub, "--order", command.order, sample_order_choices,
             "time: by offset, then tile; length: longest first; report: as stored "
             "(default time)");
  sub.add_option("--limit", command.limit, "At most this many samples, the first in order")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  add_choice(sub, "--format", command.format, query_formats, "Output format (default table)");
  add_table_options(sub, command.table, "all");
  add_csv_raw_option(sub, command.table);
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  add_long_run_option(sub, command.long_run);
  sub.footer(
      "Each sample shows its physical tile, its index in the tile's list, its raw start and\n"
      "end readings, its offset and end offset on the common timeline (cycles after the\n"
      "report's earliest first reading), its length in cycles and its step.\n\n"
      "Examples:\n"
      "  vessa-profile samples --kernel gemm-f16 examples/report.json\n"
      "  vessa-profile samples --order length --limit 10 --format csv examples/report.json\n"
      "  vessa-profile samples --tile 2 --columns offset,length,kind,operation "
      "examples/report.json");
}

// Checks the options, reads the report, collects the matched samples in the chosen order, cuts the
// list to the limit and writes it in the chosen format.
int run_samples(const SamplesCommand& command) {
  if (const auto misuse = table_option_misuse(command.table, command.format)) {
    return complain(exit_usage, "samples: " + *misuse);
  }
  auto opened = open_and_read(command.report, command.output, command.reading);
  // An int here, as after placing below, is an exit status that ends the command.
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const auto plan = plan_filters(command.filters);
  const auto placed = place_and_check(
      report, placement(command.long_run), command.reading, message_name(command.report),
      [&](vessa_profile::Placement how) {
        // The library applies the order, so the samples arrive sorted and the limit below can
        // simply take the front of the list.
        return vessa_profile::matched_samples(report, resolve(plan, report), command.order, how);
      });
  if (const int* status = std::get_if<int>(&placed)) return *status;
  // This refers into placed, and the span below views the same elements without copying them, so
  // placed has to live until the output is written.
  const auto& matched = std::get<vessa_profile::PlacedSamples>(placed).samples;
  std::span<const vessa_profile::MatchedSample> shown(matched);
  // The sizes are compared before the cast, so the cast is only reached with a value below
  // shown.size() and cannot lose digits. Of 25 samples, a limit of 10 shows 10, a limit of 30
  // shows all 25 and a limit of 0 shows none.
  if (command.limit && *command.limit < shown.size()) {
    shown = shown.first(static_cast<std::size_t>(*command.limit));
  }
  // The listing carries the number of matches before the cut beside the shorter span. It points at
  // the report, which must not be moved before the writers are done.
  const SampleListing listing{&report, shown, matched.size(),
                              choice_name(sample_order_choices, command.order)};
  switch (command.format) {
    case Format::Json:
      write_samples_json(output, listing);
      break;
    // The braces give columns a scope of its own; without them the jump to the Table case would
    // cross its initialisation, which C++ forbids.
    case Format::Csv: {
      const auto columns =
          command.table.columns.empty() ? all_sample_columns() : command.table.columns;
      write_samples_csv(output, listing, columns, !command.table.no_header,
                        csv_texts(command.table));
      break;
    }
    case Format::Table: {
      const auto columns =
          command.table.columns.empty() ? all_sample_columns() : command.table.columns;
      write_samples_table(output, listing, columns, table_style(command.table, output));
      break;
    }
  }
  // Has to follow the writers, which reach the report through the pointer in the listing.
  keep_until_exit(std::move(report));
  return finish(output);
}

}  // namespace

Runner add_samples(CLI::App& sub, const Invocation&) {
  // Shared with the returned runner, because parsing fills the command in after this function is
  // done.
  auto command = std::make_shared<SamplesCommand>();
  add_options(sub, *command);
  return [command] { return run_samples(*command); };
}

}  // namespace vessa_cli
