// vessa-profile: query and calibrate profile report files from the shell, list their samples,
// compare runs and builds, export them for timeline viewers, and generate synthetic reports to try
// it at scale.
//
// Exit status: 0 on success, 1 when calibration fails or the output cannot be written, 2 for a
// usage error, a file that cannot be read or a report without a clock to export, 3 when diff finds
// a regression beyond its gate. Errors go to standard error, each starting with "vessa-profile:";
// a failing command writes nothing to standard output.

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "child_process.hpp"
#include "diff_format.hpp"
#include "group_order.hpp"
#include "html_report.hpp"
#include "merge_tree.hpp"
#include "options.hpp"
#include "output.hpp"
#include "reading.hpp"
#include "realistic.hpp"
#include "samples_format.hpp"
#include "suggest.hpp"
#include "table_format.hpp"
#include "trace_event.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/partial_file.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace {

using vessa_cli::Choice;
using vessa_cli::Format;
using vessa_cli::OutputError;
using vessa_cli::OutputFile;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

int complain(int status, std::string_view message) {
  fmt::print(stderr, "vessa-profile: {}\n", message);
  return status;
}

void warn(std::string_view message) { fmt::print(stderr, "vessa-profile: warning: {}\n", message); }

// Commits the output: 0, or the status of the error after saying what failed.
int finish(OutputFile& output) {
  if (const auto error = output.commit()) return complain(error->status, error->message);
  return 0;
}

// The output named by -o, refused when it is one of `inputs`.
[[nodiscard]] std::variant<OutputFile, int> open_output(const std::string& path,
                                                        std::span<const std::string> inputs) {
  auto opened = OutputFile::open(path, vessa_cli::input_identities(inputs));
  if (auto* error = std::get_if<OutputError>(&opened)) {
    return complain(error->status, error->message);
  }
  return std::move(std::get<OutputFile>(opened));
}

// A command's output, opened, and the one report it reads.
struct ReportAndOutput {
  vessa_package::ProfileReport report;
  OutputFile output;
};

// Opens the output named by -o (refused when it is the report), then reads the report. On
// failure, the exit status after saying what failed.
[[nodiscard]] std::variant<ReportAndOutput, int> open_and_read(
    const std::string& report_path, const std::string& output_path,
    const vessa_cli::ReadingFlags& reading) {
  auto opened = open_output(output_path, std::span(&report_path, 1));
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto read = vessa_cli::read_report(report_path, reading);
  if (const int* status = std::get_if<int>(&read)) return *status;
  return ReportAndOutput{std::move(std::get<vessa_package::ProfileReport>(read)),
                         std::move(std::get<OutputFile>(opened))};
}

// Adds --strict.
void add_reading_options(CLI::App& command, vessa_cli::ReadingFlags& reading) {
  command.add_flag("--strict", reading.strict,
                   "Refuse a report with a member the format does not define, instead of warning "
                   "and ignoring it");
}

// The choices of --columns from a table of column names.
template <typename Names>
[[nodiscard]] auto column_choices(const Names& names) {
  using Column = decltype(names.front().column);
  std::vector<Choice<Column>> choices;
  for (const auto& name : names) choices.push_back({name.option, name.column});
  return choices;
}

// The options of commands that print a table: --columns, --no-header and --width.
template <typename Column>
struct TableOptions {
  std::vector<Choice<Column>> column_choices;
  // Empty: the command's default columns.
  std::vector<Column> columns;
  bool no_header = false;
  // 0: no limit.
  std::optional<std::uint64_t> width;
};

// Adds --columns (when the command has column choices), --no-header and --width.
template <typename Column>
void add_table_options(CLI::App& command, TableOptions<Column>& options,
                       std::string_view default_columns) {
  if (!options.column_choices.empty()) {
    command
        .add_option(
            "--columns", options.columns,
            fmt::format("The columns to show, in order, separated by commas; of {} "
                        "(default {})",
                        vessa_cli::choice_names(options.column_choices, ","), default_columns))
        ->delimiter(',')
        ->transform(vessa_cli::choice_transformer(options.column_choices))
        ->type_name("COLUMNS");
  }
  command.add_flag("--no-header", options.no_header,
                   "Leave out the summary line and the column headers");
  command
      .add_option("--width", options.width,
                  "The widest a table's line may be; longer texts are cut with '…' (default: "
                  "the terminal's width, no limit when not writing to a terminal; 0: no limit)")
      ->type_name("COLUMNS")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
}

// Adds the one report a command reads and the query's filters.
void add_report_and_filters(CLI::App& command, std::string& report,
                            vessa_cli::FilterOptions& filters) {
  command.add_option("REPORT", report, "Report file (JSON), or - for standard input")->required();
  vessa_cli::add_filter_options(command, filters);
}

void add_output_option(CLI::App& command, std::string& output) {
  command
      .add_option("-o,--output", output,
                  "Write to FILE instead of standard output: a file is replaced only once the "
                  "output is complete, never when it is an input")
      ->type_name("FILE");
}

// Adds --group-by and --metadata-key.
void add_grouping_options(CLI::App& command, std::optional<vessa_profile::GroupBy>& group_by,
                          std::optional<std::string>& metadata_key) {
  vessa_cli::add_choice(command, "--group-by", group_by, vessa_cli::grouping_choices,
                        "Group by this dimension (default kernel)");
  command
      .add_option("--metadata-key", metadata_key,
                  "With --group-by metadata: the metadata name whose value names the group")
      ->type_name("NAME");
}

// The plan of the filters, grouped by `group_by` (default kernel).
[[nodiscard]] vessa_cli::QueryPlan grouped_plan(const vessa_cli::FilterOptions& filters,
                                                std::optional<vessa_profile::GroupBy> group_by,
                                                const std::optional<std::string>& metadata_key) {
  auto plan = vessa_cli::plan_filters(filters);
  plan.query.group_by = group_by.value_or(vessa_profile::GroupBy::Kernel);
  plan.query.metadata_key = metadata_key;
  return plan;
}

// The usage error of --group-by and --metadata-key given one without the other, if any.
[[nodiscard]] std::optional<std::string> grouping_misuse(
    const std::optional<vessa_profile::GroupBy>& group_by,
    const std::optional<std::string>& metadata_key) {
  const bool by_metadata = group_by == vessa_profile::GroupBy::Metadata;
  if (by_metadata && !metadata_key) {
    return "--group-by metadata needs --metadata-key NAME, the metadata name whose value names "
           "each group";
  }
  if (!by_metadata && metadata_key) {
    return "--metadata-key applies only with --group-by metadata";
  }
  return std::nullopt;
}

// The usage error of table options given with a format that has no table, if any.
template <typename Column>
[[nodiscard]] std::optional<std::string> table_option_misuse(const TableOptions<Column>& options,
                                                             Format format) {
  if (format == Format::Json) {
    if (!options.columns.empty()) return "--columns applies to table and CSV output";
    if (options.no_header) return "--no-header applies to table and CSV output";
  }
  if (format != Format::Table && options.width) return "--width applies to table output";
  return std::nullopt;
}

template <typename Column>
[[nodiscard]] vessa_cli::TableStyle table_style(const TableOptions<Column>& options,
                                                const OutputFile& output) {
  vessa_cli::TableStyle style;
  style.header = !options.no_header;
  if (options.width) {
    if (*options.width != 0) style.width = static_cast<std::size_t>(*options.width);
  } else {
    style.width = output.terminal_columns();
  }
  return style;
}

// The same report file given twice would count its samples twice.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat status {};
  const int result = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
  if (result != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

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
    "--sort-by name compares numbers in names by value ('phase 2/0' before 'phase 10/0'),\n"
    "a display order; --sort-by time lists groups in the order they began.\n";

// --- query -------------------------------------------------------------------------------------

struct QueryCommand {
  std::string report;
  vessa_cli::ReadingFlags reading;
  vessa_cli::FilterOptions filters;
  std::optional<vessa_profile::GroupBy> group_by;
  std::optional<std::string> metadata_key;
  vessa_cli::GroupOrder sort_by = vessa_cli::GroupOrder::PhaseCycles;
  bool reverse = false;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> sample_limit;
  Format format = Format::Table;
  TableOptions<vessa_cli::GroupColumn> table{
      column_choices(vessa_cli::group_column_names()), {}, false, std::nullopt};
  std::string output;
};

void add_query_command(CLI::App& app, QueryCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "query", "Filter, group and summarise the samples of one report, and list the longest.");
  auto& sub = *subcommand;
  add_report_and_filters(sub, command.report, command.filters);
  add_grouping_options(sub, command.group_by, command.metadata_key);
  vessa_cli::add_choice(sub, "--sort-by,--order", command.sort_by, vessa_cli::group_order_choices,
                        "Order of the groups (default phase-cycles, largest first)");
  sub.add_flag("--reverse", command.reverse, "Reverse the order of the groups");
  sub.add_option("--limit", command.limit, "At most this many groups, the first in order")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  sub.add_option("--samples", command.sample_limit,
                 "List this many matched samples, longest first (default 0: none)")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  vessa_cli::add_choice(sub, "--format", command.format, vessa_cli::query_formats,
                        "Output format (default table)");
  std::string default_columns;
  for (const auto column : vessa_cli::default_group_columns()) {
    default_columns += default_columns.empty() ? "" : ",";
    default_columns += vessa_cli::choice_name(command.table.column_choices, column);
  }
  add_table_options(sub, command.table, default_columns);
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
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

[[nodiscard]] std::optional<std::string> query_misuse(const QueryCommand& command) {
  if (auto misuse = grouping_misuse(command.group_by, command.metadata_key)) return misuse;
  if (command.format == Format::Csv && command.sample_limit.value_or(0) > 0) {
    return "--samples: CSV output holds only the groups; list samples with --format table or "
           "json, or as CSV with 'vessa-profile samples --order length --limit N --format csv'";
  }
  return table_option_misuse(command.table, command.format);
}

int run_query(const QueryCommand& command) {
  if (const auto misuse = query_misuse(command)) return complain(exit_usage, "query: " + *misuse);
  auto opened = open_and_read(command.report, command.output, command.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  auto plan = grouped_plan(command.filters, command.group_by, command.metadata_key);
  plan.query.sort_by = vessa_cli::library_order(command.sort_by);
  plan.query.sample_limit = command.sample_limit.value_or(0);

  // The library summarises every group whatever the limit; the tool orders and cuts them itself,
  // so that it can offer its own orders and say how many groups the cut left out.
  vessa_cli::QueryAnswer answer;
  answer.report = vessa_profile::query(report, vessa_cli::resolve(plan, report));
  auto& groups = answer.report.groups;
  answer.group_count = groups.size();
  for (const auto& group : groups) answer.matched_work_cycles += group.work_cycles;
  vessa_cli::arrange_groups(groups, command.sort_by, command.reverse);
  if (command.limit && *command.limit < groups.size()) {
    groups.resize(static_cast<std::size_t>(*command.limit));
  }

  switch (command.format) {
    case Format::Json:
      output.write(vessa_io::query_json(answer.report, answer.group_count));
      break;
    case Format::Csv:
      output.write(vessa_cli::query_csv(answer, command.table.columns, !command.table.no_header));
      break;
    case Format::Table: {
      const auto columns = command.table.columns.empty() ? vessa_cli::default_group_columns()
                                                         : command.table.columns;
      output.write(vessa_cli::query_table(answer, columns, table_style(command.table, output)));
      break;
    }
  }
  vessa_cli::keep_until_exit(std::move(report));
  return finish(output);
}

// --- samples -----------------------------------------------------------------------------------

struct SamplesCommand {
  std::string report;
  vessa_cli::ReadingFlags reading;
  vessa_cli::FilterOptions filters;
  vessa_profile::SampleOrder order = vessa_profile::SampleOrder::Time;
  std::optional<std::uint64_t> limit;
  Format format = Format::Table;
  TableOptions<vessa_cli::SampleColumn> table{
      column_choices(vessa_cli::sample_column_names()), {}, false, std::nullopt};
  std::string output;
};

void add_samples_command(CLI::App& app, SamplesCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "samples", "List every matched sample of one report with its raw readings and timeline.");
  auto& sub = *subcommand;
  add_report_and_filters(sub, command.report, command.filters);
  vessa_cli::add_choice(sub, "--order", command.order, vessa_cli::sample_order_choices,
                        "time: by offset, then tile; length: longest first; report: as stored "
                        "(default time)");
  sub.add_option("--limit", command.limit, "At most this many samples, the first in order")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  vessa_cli::add_choice(sub, "--format", command.format, vessa_cli::query_formats,
                        "Output format (default table)");
  add_table_options(sub, command.table, "all");
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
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

int run_samples(const SamplesCommand& command) {
  if (const auto misuse = table_option_misuse(command.table, command.format)) {
    return complain(exit_usage, "samples: " + *misuse);
  }
  auto opened = open_and_read(command.report, command.output, command.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const auto plan = vessa_cli::plan_filters(command.filters);
  const auto matched =
      vessa_profile::matched_samples(report, vessa_cli::resolve(plan, report), command.order);
  std::span<const vessa_profile::MatchedSample> shown(matched);
  if (command.limit && *command.limit < shown.size()) {
    shown = shown.first(static_cast<std::size_t>(*command.limit));
  }
  const vessa_cli::SampleListing listing{
      &report, shown, matched.size(),
      vessa_cli::choice_name(vessa_cli::sample_order_choices, command.order)};
  switch (command.format) {
    case Format::Json:
      vessa_cli::write_samples_json(output, listing);
      break;
    case Format::Csv: {
      const auto columns =
          command.table.columns.empty() ? vessa_cli::all_sample_columns() : command.table.columns;
      vessa_cli::write_samples_csv(output, listing, columns, !command.table.no_header);
      break;
    }
    case Format::Table: {
      const auto columns =
          command.table.columns.empty() ? vessa_cli::all_sample_columns() : command.table.columns;
      vessa_cli::write_samples_table(output, listing, columns, table_style(command.table, output));
      break;
    }
  }
  vessa_cli::keep_until_exit(std::move(report));
  return finish(output);
}

// --- calibrate and merge ----------------------------------------------------------------------

// What calibrate and merge write: the database (JSON or a table) or, with --partial, the stored
// partial calibration.
struct PoolOutput {
  std::optional<std::string> target;
  std::optional<std::string> build_id;
  bool partial = false;
  Format format = Format::Json;
  TableOptions<vessa_cli::GroupColumn> table;
  std::string output;
};

// Adds --target, --build-id, --partial, --format, the table options and -o.
void add_pool_output_options(CLI::App& command, PoolOutput& output) {
  command.add_option("--target", output.target,
                     "The target the database is for (required without --partial)");
  command.add_option("--build-id", output.build_id,
                     "The build the reports come from (required without --partial)");
  command.add_flag("--partial", output.partial,
                   "Write the partial calibration, to merge later, instead of the database "
                   "(binary; docs/partial-format.md)");
  vessa_cli::add_choice(command, "--format", output.format, vessa_cli::calibration_formats,
                        "Output format of the database (default json)");
  add_table_options(command, output.table, "");
  add_output_option(command, output.output);
}

// The usage error of the output options, if any.
[[nodiscard]] std::optional<std::string> pool_output_misuse(const CLI::App& command,
                                                            const PoolOutput& output) {
  if (output.partial) {
    for (const char* option : {"--target", "--build-id", "--format"}) {
      if (command.count(option) > 0) {
        return fmt::format("{} applies to the database; --partial writes no database", option);
      }
    }
    if (output.table.no_header || output.table.width) {
      return "--no-header and --width apply to the database's table; --partial writes no table";
    }
    if ((output.output.empty() || output.output == "-") && ::isatty(STDOUT_FILENO) != 0) {
      return "--partial writes binary data: name a file with -o, or redirect standard output";
    }
    return std::nullopt;
  }
  if (!output.target) return "--target is required";
  if (!output.build_id) return "--build-id is required";
  return table_option_misuse(output.table, output.format);
}

// Writes the database of `partial` or, with --partial, the partial itself. The exit status.
int write_pooled(const PoolOutput& options, vessa_profile::PartialCalibration&& partial,
                 OutputFile& output) {
  if (options.partial) {
    if (partial.reports.empty()) {
      return complain(exit_failure,
                      vessa_profile::message(vessa_profile::CalibrationError::NoProfiles));
    }
    static_cast<void>(vessa_io::write_partial(output.stream(), partial));
    return finish(output);
  }
  // Both labels are there: pool_output_misuse requires them without --partial.
  const auto result = vessa_profile::finish_calibration(
      std::move(partial), options.target.value_or(""), options.build_id.value_or(""));
  if (const auto* error = std::get_if<vessa_profile::CalibrationError>(&result)) {
    return complain(exit_failure, vessa_profile::message(*error));
  }
  const auto& database = std::get<vessa_profile::CalibrationDatabase>(result);
  if (options.format == Format::Table) {
    output.write(vessa_cli::calibration_table(database, table_style(options.table, output)));
  } else {
    output.write(vessa_io::calibration_json(database));
  }
  return finish(output);
}

// The paths without a file named twice, each of which is warned about: its samples would count
// twice.
[[nodiscard]] std::vector<std::string> distinct_files(std::string_view command,
                                                      const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  std::vector<std::pair<FileIdentity, std::string>> seen;
  for (const auto& path : paths) {
    if (const auto identity = identity_of(path)) {
      const auto earlier = std::ranges::find(seen, *identity, &decltype(seen)::value_type::first);
      if (earlier != seen.end()) {
        const auto named = [](const std::string& name) {
          return name == "-" ? std::string("standard input") : name;
        };
        warn(path == earlier->second
                 ? fmt::format("{}: {} is named twice; it is read once", command, named(path))
                 : fmt::format("{}: {} is the same file as {}; it is read once", command,
                               named(path), named(earlier->second)));
        continue;
      }
      seen.emplace_back(*identity, path);
    }
    distinct.push_back(path);
  }
  return distinct;
}

// The clock of each file read, by name, for the message on differing clocks.
struct ClockSeen {
  std::string name;
  std::uint64_t hz = 0;
};

// The library's message for reports at different clocks, followed by each clock with the first
// file at it.
[[nodiscard]] std::string clock_mismatch(std::span<const ClockSeen> seen) {
  struct Clock {
    std::uint64_t hz = 0;
    std::string_view first;
    std::size_t more = 0;
  };
  std::vector<Clock> clocks;
  for (const auto& file : seen) {
    auto found = std::ranges::find(clocks, file.hz, &Clock::hz);
    if (found == clocks.end()) {
      clocks.push_back({file.hz, file.name, 0});
    } else {
      ++found->more;
    }
  }
  std::string out(vessa_profile::message(vessa_profile::CalibrationError::ClockMismatch));
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    out += i == 0 ? ": " : ", ";
    out += clocks[i].first;
    if (clocks[i].more > 0) out += fmt::format(" (and {} more)", clocks[i].more);
    out += fmt::format(" at {} Hz", vessa_cli::grouped(clocks[i].hz));
  }
  return out;
}

[[nodiscard]] std::string display_name(const std::string& path) {
  return path == "-" ? std::string("<stdin>") : path;
}

// The partial that calibrate builds a report at a time, in command-line order.
struct Pooling {
  vessa_cli::MergeTree pooled;
  // The partial of the last report pooled, not yet in `pooled`: calibrate merges it while the
  // next report is reduced, on a core that would otherwise wait.
  vessa_profile::PartialCalibration unmerged;
  // The name of the file each report added came from, by digest, to name it when its content
  // comes again.
  std::vector<std::pair<vessa_profile::ReportDigest, std::string>> added;
  // The clock of every report read; once two differ, the rest are read only for their clocks.
  std::vector<ClockSeen> clocks;
  bool clocks_differ = false;
};

// Merges the partial of the last report pooled into the pool; pool_report checked its clock and
// digest.
void merge_unmerged(Pooling& pooling) {
  pooling.pooled.add(std::move(pooling.unmerged));
  pooling.unmerged = {};
}

// A report reduced to what pooling needs, its model freed: its clock, its digest and the partial
// of it alone.
struct ReducedReport {
  std::uint64_t clock_hz = 0;
  vessa_profile::ReportDigest digest;
  vessa_profile::PartialCalibration partial;
};

// Reduces the report and frees its model, giving the memory back at once, so that the next model
// takes its place; the model of a command's only report is kept until exit, which frees it for
// nothing. The digest is taken on this thread while a second one makes the report's partial and
// then merges `pooling`'s unmerged partial, if given: reading a report keeps every core busy, and
// these steps alone would leave one idle. A merge holds one key's counts twice at most.
[[nodiscard]] ReducedReport reduce(vessa_package::ProfileReport&& report, bool only,
                                   Pooling* pooling) {
  // Below this many samples a second thread costs more than it saves, and the steps run in turn.
  constexpr std::size_t samples_worth_a_thread = 100'000;
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  const auto launch =
      samples >= samples_worth_a_thread ? std::launch::async : std::launch::deferred;
  ReducedReport reduced{report.clock_hz, {}, {}};
  auto partial_made = std::async(launch, [&] {
    // A fresh partial refuses nothing, and records the one digest given, set below.
    static_cast<void>(vessa_profile::add_report(reduced.partial, report, {}));
    if (pooling != nullptr) merge_unmerged(*pooling);
  });
  reduced.digest = vessa_profile::report_digest(report);
  partial_made.get();
  reduced.partial.reports = {reduced.digest};
  if (only) {
    vessa_cli::keep_until_exit(std::move(report));
  } else {
    report = {};
    vessa_cli::return_freed_memory();
  }
  return reduced;
}

// Pools the report read from `path`, unless its content was pooled before under another name
// (warned about) or the clocks differ. Its partial is left unmerged until the next report's.
void pool_report(Pooling& pooling, const std::string& path, ReducedReport&& report) {
  const std::string name = display_name(path);
  // The first report read is always pooled, so its clock is the pool's.
  if (!pooling.clocks.empty() && pooling.clocks.front().hz != report.clock_hz) {
    pooling.clocks_differ = true;
  }
  pooling.clocks.push_back({name, report.clock_hz});
  if (pooling.clocks_differ) return;
  const auto earlier =
      std::ranges::find(pooling.added, report.digest, &decltype(pooling.added)::value_type::first);
  if (earlier != pooling.added.end()) {
    warn(fmt::format("calibrate: {} has the same content as {}; it is counted once", name,
                     earlier->second));
    return;
  }
  merge_unmerged(pooling);
  pooling.unmerged = std::move(report.partial);
  pooling.added.emplace_back(report.digest, name);
}

// Starts this tool in a child process to read the report at `path` and write the partial of it
// alone, which holds its clock and digest, to standard output: `calibrate --partial` on the one
// report. A report that cannot be read says why itself. nullopt when no child can be started.
[[nodiscard]] std::optional<vessa_cli::Child> start_reducing(
    const std::string& path, const vessa_cli::ReadingFlags& reading) {
  std::vector<std::string> arguments{"vessa-profile", "calibrate", "--partial", "-o", "-"};
  if (reading.strict) arguments.emplace_back("--strict");
  arguments.insert(arguments.end(), {"--", path});
  return vessa_cli::start_program("/proc/self/exe", arguments);
}

// The report that the child reading `path` reduced, or the exit status it ended with.
[[nodiscard]] std::variant<ReducedReport, int> reduced_by_child(const std::string& path,
                                                                vessa_cli::Child child) {
  const std::string name = display_name(path);
  const vessa_cli::ChildEnd end = vessa_cli::wait_child(child);
  if (end.signal != 0) {
    return complain(exit_failure, fmt::format("calibrate: reading {} ended with signal {} ({})",
                                              name, end.signal, ::strsignal(end.signal)));
  }
  if (end.status != 0) return end.status;
  auto read = vessa_io::parse_partial(name, end.output);
  auto* partial = std::get_if<vessa_profile::PartialCalibration>(&read);
  if (partial == nullptr || !partial->clock_hz || partial->reports.size() != 1) {
    return complain(exit_failure,
                    fmt::format("calibrate: reading {} gave back no calibration", name));
  }
  ReducedReport reduced{*partial->clock_hz, partial->reports.front(), {}};
  reduced.partial = std::move(*partial);
  return reduced;
}

// Whether the report at `path` is large enough to be read in a child process: starting the tool
// again and handing back the partial costs about ten milliseconds, a little less than freeing
// the model of a 64 MiB file costs. VESSA_PROFILE_CHILD_BYTES sets another size, as the tests do.
[[nodiscard]] bool worth_a_child(const std::string& path) {
  if (path == "-") return false;
  std::uintmax_t bytes_worth_a_child = std::uintmax_t{64} << 20U;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread runs while calibrate reads in turn.
  if (const char* set = std::getenv("VESSA_PROFILE_CHILD_BYTES")) {
    const std::string_view text(set);
    std::uintmax_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error == std::errc() && end == text.data() + text.size()) bytes_worth_a_child = bytes;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size >= bytes_worth_a_child;
}

// Reads the reports one at a time in order and pools each. A command's only report, and small
// ones, are read in this process; with more, each large one is read by this tool started again
// in a child process, whose memory the system takes back whole when it ends, while this one
// merges the partial of the report before. The child shares no memory with this process, so the
// merges cost what they would with no child. Where no child can be started, the report is read here
// and its model freed before the next. 0, or the exit status of the first report that cannot be
// read.
int pool_in_order(const std::vector<std::string>& paths, const vessa_cli::ReadingFlags& reading,
                  Pooling& pooling) {
  for (const auto& path : paths) {
    std::optional<vessa_cli::Child> child;
    if (paths.size() > 1 && worth_a_child(path)) {
      child = start_reducing(path, reading);
    }
    if (!child) {
      auto read = vessa_cli::read_report(path, reading);
      if (const int* status = std::get_if<int>(&read)) return *status;
      pool_report(pooling, path,
                  reduce(std::get<vessa_package::ProfileReport>(std::move(read)), paths.size() == 1,
                         &pooling));
      continue;
    }
    merge_unmerged(pooling);
    // What the merge freed goes back before the child's model peaks.
    vessa_cli::return_freed_memory();
    auto reduced = reduced_by_child(path, *child);
    if (const int* status = std::get_if<int>(&reduced)) return *status;
    pool_report(pooling, path, std::get<ReducedReport>(std::move(reduced)));
  }
  return 0;
}

// As pool_in_order, with `jobs` reports read and reduced at once on threads of their own. A
// reduced report waits for those before it, so that reports are pooled, warned about and refused
// in command-line order exactly as with one job; at most `jobs` models are held at once.
int pool_side_by_side(const std::vector<std::string>& paths, const vessa_cli::ReadingFlags& reading,
                      std::size_t jobs, Pooling& pooling) {
  std::mutex mutex;
  std::condition_variable turn_changed;
  // The index of the next report to pool; every index before it is pooled.
  std::size_t turn = 0;
  std::size_t next = 0;
  int status = 0;
  bool stop = false;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      while (true) {
        std::size_t index = 0;
        {
          const std::lock_guard lock(mutex);
          if (stop || next == paths.size()) return;
          index = next++;
        }
        auto read = vessa_cli::read_report_silently(paths[index], reading);
        std::optional<ReducedReport> reduced;
        if (auto* report = std::get_if<vessa_package::ProfileReport>(&read.report)) {
          reduced = reduce(std::move(*report), false, nullptr);
        }
        std::unique_lock lock(mutex);
        turn_changed.wait(lock, [&] { return turn == index || stop; });
        if (stop) return;
        // The warnings, or why the report cannot be read; its model is gone already.
        const auto spoken = vessa_cli::speak(std::move(read));
        if (const int* refused = std::get_if<int>(&spoken)) {
          status = *refused;
          stop = true;
          turn_changed.notify_all();
          return;
        }
        pool_report(pooling, paths[index], *std::move(reduced));
        ++turn;
        turn_changed.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
      turn_changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < std::min(jobs, paths.size()); ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return status;
}

struct CalibrateCommand {
  std::vector<std::string> reports;
  vessa_cli::ReadingFlags reading;
  std::uint64_t jobs = 1;
  PoolOutput output;
};

void add_calibrate_command(CLI::App& app, CalibrateCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "calibrate",
      "Pool the compute samples of reports of one build into per-kernel cycle statistics.");
  auto& sub = *subcommand;
  sub.add_option("REPORT", command.reports,
                 "Report files (JSON); - reads standard input. A file named twice, under any "
                 "name, is read once, and a report whose content came before is counted once, "
                 "with a warning");
  add_pool_output_options(sub, command.output);
  sub.add_option("-j,--jobs", command.jobs,
                 "Read this many reports at once, each on threads of its own (default 1: one at "
                 "a time, each read on every processor); memory grows with each")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(1024, 1));
  add_reading_options(sub, command.reading);
  sub.footer(
      "Reports are read one at a time: memory holds one report's model and the counts pooled\n"
      "so far (4 bytes a compute sample), whatever the number of files. --partial writes those\n"
      "counts; 'vessa-profile merge' pools such partials into the database.\n\n"
      "Examples:\n"
      "  vessa-profile calibrate --target vessa21 --build-id 2024-06-01 run1.json run2.json\n"
      "  vessa-profile calibrate --target vessa21 --build-id nightly -o calibration.json "
      "runs/*.json\n"
      "  vessa-profile calibrate --target vessa21 --build-id test --format table "
      "examples/report.json\n"
      "  vessa-profile calibrate --partial -o day1.vcal runs/day1/*.json");
}

int run_calibrate(const CLI::App& sub, const CalibrateCommand& command) {
  if (const auto misuse = pool_output_misuse(sub, command.output)) {
    return complain(exit_usage, "calibrate: " + *misuse);
  }
  const auto paths = distinct_files("calibrate", command.reports);
  auto opened = open_output(command.output.output, paths);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);

  Pooling pooling;
  const int status = command.jobs > 1
                         ? pool_side_by_side(paths, command.reading,
                                             static_cast<std::size_t>(command.jobs), pooling)
                         : pool_in_order(paths, command.reading, pooling);
  if (status != 0) return status;
  if (pooling.clocks_differ) return complain(exit_failure, clock_mismatch(pooling.clocks));
  merge_unmerged(pooling);
  return write_pooled(command.output, pooling.pooled.take(), output);
}

struct MergeCommand {
  std::vector<std::string> partials;
  PoolOutput output;
};

void add_merge_command(CLI::App& app, MergeCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "merge", "Pool partial calibrations written by 'calibrate --partial' into the database.");
  auto& sub = *subcommand;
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
  if (const auto misuse = pool_output_misuse(sub, command.output)) {
    return complain(exit_usage, "merge: " + *misuse);
  }
  const auto paths = distinct_files("merge", command.partials);
  auto opened = open_output(command.output.output, paths);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);

  vessa_cli::MergeTree pooled;
  // Every report merged so far.
  std::set<vessa_profile::ReportDigest> merged;
  std::vector<ClockSeen> clocks;
  bool clocks_differ = false;
  for (const auto& path : paths) {
    auto read = vessa_cli::read_partial(path);
    if (const int* status = std::get_if<int>(&read)) return *status;
    auto& partial = std::get<vessa_profile::PartialCalibration>(read);
    if (partial.reports.empty()) continue;
    const std::string name = display_name(path);
    // The first partial with reports is always merged, so its clock is the pool's.
    clocks_differ = clocks_differ || (!clocks.empty() && clocks.front().hz != *partial.clock_hz);
    clocks.push_back({name, *partial.clock_hz});
    if (clocks_differ) continue;
    const auto known = std::ranges::count_if(
        partial.reports, [&](const auto& digest) { return merged.contains(digest); });
    if (known == std::ssize(partial.reports)) {
      warn(fmt::format("merge: every report of {} is merged already; it is counted once", name));
      continue;
    }
    if (known != 0) {
      return complain(exit_failure,
                      fmt::format("merge: {} shares reports with the partials before it, and "
                                  "holds others: a report must count once; make partials of "
                                  "separate reports",
                                  name));
    }
    merged.insert(partial.reports.begin(), partial.reports.end());
    pooled.add(std::move(partial));
  }
  if (clocks_differ) return complain(exit_failure, clock_mismatch(clocks));
  return write_pooled(command.output, pooled.take(), output);
}

// --- diff --------------------------------------------------------------------------------------

constexpr int exit_regression = 3;

struct DiffCommand {
  std::string base;
  std::string current;
  vessa_cli::ReadingFlags reading;
  vessa_cli::FilterOptions filters;
  std::optional<vessa_profile::GroupBy> group_by;
  std::optional<std::string> metadata_key;
  vessa_profile::ComparisonOrder sort_by = vessa_profile::ComparisonOrder::LargestIncrease;
  bool reverse = false;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> sample_limit;
  double threshold = 5.0;
  std::optional<double> fail_on_regression;
  std::uint64_t min_samples = 0;
  vessa_cli::ColourChoice colour = vessa_cli::ColourChoice::Auto;
  Format format = Format::Table;
  TableOptions<vessa_cli::GroupColumn> table;
  std::string output;
};

constexpr std::string_view diff_help =
    "BASE and NEW are both profile reports or both calibration databases, as their content\n"
    "shows. Reports are queried alike (filters, --group-by) and their groups matched by name;\n"
    "databases are matched by kernel and dimensions. Every row is compared, then ordered and cut\n"
    "to --limit.\n"
    "The leading figure is a group's phase cycles, or a measurement's median cycles per\n"
    "invocation. A matched row is slower (faster) when it grew (shrank) by more than\n"
    "--threshold percent of its base; a zero base has no relative change. Cycles are compared\n"
    "as they are, also when the clocks differ; both clocks are shown.\n"
    "--sort-by change: largest relative increase first, then by name; matched rows with a zero\n"
    "base, added rows and removed rows follow, each by name.\n\n"
    "Exit status: 0 when no regression is beyond --fail-on-regression (or it is not given),\n"
    "1 when the output cannot be written, 2 for a usage error or a file that cannot be read,\n"
    "3 when a matched row's leading figure grew by more than --fail-on-regression percent; the\n"
    "offending rows are listed on standard error. Added and removed rows, zero bases and rows\n"
    "with fewer than --min-samples samples on either side never fail.\n\n";

void add_diff_command(CLI::App& app, DiffCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "diff", "Compare two reports or two calibration databases, and gate on regressions.");
  auto& sub = *subcommand;
  sub.add_option("BASE", command.base, "The base: a report or calibration database (JSON), or -")
      ->required();
  sub.add_option("NEW", command.current, "The file compared with the base, of the same kind")
      ->required();
  vessa_cli::add_filter_options(sub, command.filters);
  add_grouping_options(sub, command.group_by, command.metadata_key);
  vessa_cli::add_choice(sub, "--sort-by,--order", command.sort_by,
                        vessa_cli::comparison_order_choices,
                        "Order of the rows (default change: largest relative increase first)");
  sub.add_flag("--reverse", command.reverse, "Reverse the order of the rows");
  sub.add_option("--limit", command.limit, "At most this many rows, the first in order")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  sub.add_option("--samples", command.sample_limit, "Not offered: diff compares groups")
      ->type_name("N");
  sub.add_option("--threshold", command.threshold,
                 "What counts as slower or faster, in percent of the base (default 5)")
      ->type_name("PCT")
      ->transform(vessa_cli::percentage());
  sub.add_option("--fail-on-regression", command.fail_on_regression,
                 "Exit with status 3 when a matched row's leading figure grew by more than PCT "
                 "percent")
      ->type_name("PCT")
      ->transform(vessa_cli::percentage());
  sub.add_option("--min-samples", command.min_samples,
                 "Leave out of --fail-on-regression rows with fewer than N samples on either side")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  vessa_cli::add_choice(sub, "--color,--colour", command.colour, vessa_cli::colour_choices,
                        "Colour slower and faster rows (default auto: on a terminal, unless "
                        "NO_COLOR is set)");
  vessa_cli::add_choice(sub, "--format", command.format, vessa_cli::query_formats,
                        "Output format (default table)");
  add_table_options(sub, command.table, "");
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  sub.footer(fmt::format(
      "{}Examples:\n"
      "  vessa-profile diff yesterday.json today.json\n"
      "  vessa-profile diff --kind compute --group-by operation --limit 10 base.json new.json\n"
      "  vessa-profile diff --fail-on-regression 10 --min-samples 20 baseline-db.json "
      "nightly-db.json\n"
      "  vessa-profile diff --format csv -o changes.csv base.json new.json",
      diff_help));
}

[[nodiscard]] std::optional<std::string> diff_misuse(const DiffCommand& command) {
  if (command.sample_limit) {
    return "--samples: diff compares groups, not samples; list them with 'vessa-profile query "
           "--samples N' on each report";
  }
  if (auto misuse = grouping_misuse(command.group_by, command.metadata_key)) return misuse;
  return table_option_misuse(command.table, command.format);
}

// The report options that mean nothing for calibration databases, when one was given.
[[nodiscard]] std::optional<std::string> report_only_option(const DiffCommand& command) {
  const auto& filters = command.filters;
  if (filters.kind) return "--kind";
  if (filters.operation) return "--operation";
  if (!filters.tiles.empty()) return "--tile";
  if (!filters.phases.empty()) return "--phase";
  if (!filters.metadata.empty()) return "--metadata";
  if (filters.at) return "--at";
  if (command.group_by) return "--group-by";
  return std::nullopt;
}

// Whether the table is coloured: as --color says, by default on a terminal unless NO_COLOR is
// set to something.
[[nodiscard]] bool use_colour(vessa_cli::ColourChoice choice, const OutputFile& output) {
  switch (choice) {
    case vessa_cli::ColourChoice::Always:
      return true;
    case vessa_cli::ColourChoice::Never:
      return false;
    case vessa_cli::ColourChoice::Auto:
      break;
  }
  const char* no_colour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
  if (no_colour != nullptr && *no_colour != '\0') return false;
  return output.terminal_columns().has_value();
}

// Orders, cuts and writes a comparison of either kind, then applies the regression gate.
template <typename Comparison>
int finish_diff(const DiffCommand& command, Comparison& comparison, auto& rows,
                vessa_cli::DiffHeading heading, OutputFile& output) {
  heading.threshold_percent = command.threshold;
  heading = vessa_cli::count_verdicts(comparison, std::move(heading));
  // The gate judges every row, whatever --limit shows.
  const double gate = command.fail_on_regression.value_or(0.0);
  std::vector<std::string> offending;
  if (command.fail_on_regression) {
    for (const std::size_t i : vessa_profile::regressions(comparison, gate, command.min_samples)) {
      offending.push_back(vessa_cli::regression_line(rows[i]));
    }
  }
  if (command.reverse) std::ranges::reverse(rows);
  if (command.limit && *command.limit < rows.size()) {
    rows.resize(static_cast<std::size_t>(*command.limit));
  }
  switch (command.format) {
    case Format::Json:
      output.write(vessa_cli::diff_json(comparison, heading));
      break;
    case Format::Csv:
      output.write(vessa_cli::diff_csv(comparison, heading, !command.table.no_header));
      break;
    case Format::Table:
      output.write(vessa_cli::diff_table(
          comparison, heading,
          {table_style(command.table, output), use_colour(command.colour, output)}));
      break;
  }
  if (const int status = finish(output); status != 0) return status;
  if (offending.empty()) return 0;
  fmt::print(stderr, "vessa-profile: diff: {} beyond {} %:\n",
             vessa_cli::counted(offending.size(), "regression", "regressions"), gate);
  for (const auto& line : offending) fmt::print(stderr, "  {}\n", line);
  return exit_regression;
}

[[nodiscard]] std::string_view kind_of(const vessa_cli::Document& document) {
  return std::holds_alternative<vessa_package::ProfileReport>(document) ? "a profile report"
                                                                        : "a calibration database";
}

int run_diff(const DiffCommand& command) {
  if (const auto misuse = diff_misuse(command)) return complain(exit_usage, "diff: " + *misuse);
  const std::array<std::string, 2> inputs{command.base, command.current};
  auto opened = open_output(command.output, inputs);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);

  auto base_read = vessa_cli::read_document(command.base, command.reading);
  if (const int* status = std::get_if<int>(&base_read)) return *status;
  auto& base = std::get<vessa_cli::Document>(base_read);
  auto current_read = vessa_cli::read_document(command.current, command.reading);
  if (const int* status = std::get_if<int>(&current_read)) return *status;
  auto& current = std::get<vessa_cli::Document>(current_read);
  if (base.index() != current.index()) {
    return complain(
        exit_usage,
        fmt::format("diff: {} is {} and {} is {}; compare two reports or two "
                    "calibration databases",
                    command.base == "-" ? "<stdin>" : command.base, kind_of(base),
                    command.current == "-" ? "<stdin>" : command.current, kind_of(current)));
  }

  vessa_cli::DiffHeading heading;
  heading.base.file = command.base;
  heading.current.file = command.current;
  if (auto* base_report = std::get_if<vessa_package::ProfileReport>(&base)) {
    auto& current_report = std::get<vessa_package::ProfileReport>(current);
    auto plan = grouped_plan(command.filters, command.group_by, command.metadata_key);
    auto comparison = vessa_profile::compare_reports(
        vessa_profile::query(*base_report, vessa_cli::resolve(plan, *base_report)),
        vessa_profile::query(current_report, vessa_cli::resolve(plan, current_report)),
        command.sort_by);
    heading.base.clock_hz = base_report->clock_hz;
    heading.current.clock_hz = current_report.clock_hz;
    vessa_cli::keep_until_exit(std::move(*base_report));
    vessa_cli::keep_until_exit(std::move(current_report));
    return finish_diff(command, comparison, comparison.groups, heading, output);
  }

  if (const auto option = report_only_option(command)) {
    return complain(exit_usage, fmt::format("diff: {} applies to reports; calibration databases "
                                            "are compared by kernel (--kernel) and dimensions",
                                            *option));
  }
  auto& base_database = std::get<vessa_profile::CalibrationDatabase>(base);
  auto& current_database = std::get<vessa_profile::CalibrationDatabase>(current);
  for (auto* database : {&base_database, &current_database}) {
    if (command.filters.kernel) {
      std::erase_if(database->measurements, [&](const vessa_profile::CalibrationMeasurement& m) {
        return m.key.kernel != *command.filters.kernel;
      });
    }
  }
  auto comparison =
      vessa_profile::compare_databases(base_database, current_database, command.sort_by);
  heading.base = {command.base, base_database.clock_hz, base_database.target,
                  base_database.build_id};
  heading.current = {command.current, current_database.clock_hz, current_database.target,
                     current_database.build_id};
  return finish_diff(command, comparison, comparison.measurements, heading, output);
}

// --- report ------------------------------------------------------------------------------------

struct ReportCommand {
  std::string report;
  vessa_cli::ReadingFlags reading;
  vessa_cli::FilterOptions filters;
  std::optional<vessa_profile::GroupBy> group_by;
  std::optional<std::string> metadata_key;
  vessa_cli::GroupOrder sort_by = vessa_cli::GroupOrder::PhaseCycles;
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

void add_report_command(CLI::App& app, ReportCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "report",
      "Write one self-contained HTML page that shows a report: activity over time, "
      "tiles over time, groups, sample lengths and the longest samples.");
  auto& sub = *subcommand;
  add_report_and_filters(sub, command.report, command.filters);
  add_grouping_options(sub, command.group_by, command.metadata_key);
  vessa_cli::add_choice(sub, "--sort-by,--order", command.sort_by, vessa_cli::group_order_choices,
                        "Order of the groups (default phase-cycles, largest first)");
  sub.add_flag("--reverse", command.reverse, "Reverse the order of the groups");
  sub.add_option("--limit", command.limit,
                 "At most this many groups in the table and the charts (the charts name at most "
                 "8, the rest are drawn as other groups)")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  sub.add_option("--samples", command.sample_limit,
                 "List this many matched samples, longest first (default 20)")
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  sub.add_option("--buckets", command.buckets,
                 fmt::format("Time buckets of the activity chart, from 1 to {} (default 200)",
                             most_buckets))
      ->type_name("N")
      ->transform(vessa_cli::unsigned_decimal(most_buckets, 1));
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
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
  auto opened = open_and_read(command.report, command.output, command.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  auto plan = grouped_plan(command.filters, command.group_by, command.metadata_key);
  plan.query.sort_by = vessa_cli::library_order(command.sort_by);
  plan.query.sample_limit = command.sample_limit;

  vessa_cli::HtmlReportContent content;
  content.report_name = command.report == "-" ? "<stdin>" : command.report;
  content.query_text = command.command_line;
  content.version = VESSA_PROFILE_VERSION;
  content.activity =
      vessa_profile::activity(report, vessa_cli::resolve(plan, report), command.buckets);
  // Every group is figured; the tool orders them, and its limit cuts the table and the charts.
  auto& groups = content.activity.query.groups;
  auto& figures = content.activity.groups;
  const auto order = vessa_cli::arrangement(groups, command.sort_by, command.reverse);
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
  output.write(vessa_cli::html_report(content));
  vessa_cli::keep_until_exit(std::move(report));
  return finish(output);
}

// --- export ------------------------------------------------------------------------------------

struct ExportCommand {
  std::string report;
  vessa_cli::ReadingFlags reading;
  vessa_cli::FilterOptions filters;
  // The window on the timeline, in cycles; an absent end is open.
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  vessa_cli::ExportFormat format = vessa_cli::ExportFormat::TraceEvent;
  std::string output;
};

void add_export_command(CLI::App& app, ExportCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "export", "Write the matched samples of one report as a trace for a timeline viewer.");
  auto& sub = *subcommand;
  add_report_and_filters(sub, command.report, command.filters);
  sub.add_option("--from", command.from,
                 "Only samples that run at or after this instant, in cycles after the report's "
                 "common origin (default: from the start)")
      ->type_name("CYCLES")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  sub.add_option("--to", command.to,
                 "Only samples that start before this instant, in cycles after the report's "
                 "common origin (default: to the end)")
      ->type_name("CYCLES")
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  vessa_cli::add_choice(sub, "--format", command.format, vessa_cli::export_formats,
                        "Output format (default trace-event)");
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  sub.footer(
      "trace-event is the Chrome trace-event format (JSON), which Perfetto's UI\n"
      "(https://ui.perfetto.dev, Open trace file) and chrome://tracing open. The report is one\n"
      "process; each physical tile with a matched sample is a thread named 'tile N', sorted by\n"
      "tile; each matched sample is a complete event named after its kernel (its operation\n"
      "when it has none), with its kind as category and its phase, epoch, operation, kernel,\n"
      "metadata, offset and length in cycles as arguments. Times are in microseconds after\n"
      "the report's earliest first reading, exact enough that value * clock_hz / 10^6, rounded\n"
      "to the nearest integer, gives the cycles back. A report whose clock is 0 is refused.\n\n"
      "--from and --to keep the samples that run during at least one cycle of [FROM, TO),\n"
      "whole, even when they stick out of it; a zero-length sample is kept when its instant\n"
      "lies in the window. Either end may be left open; FROM must be below TO.\n\n"
      "Examples:\n"
      "  vessa-profile export examples/report.json -o trace.json\n"
      "  vessa-profile export --tile 0-63 --from 1000000 --to 2000000 run.json -o part.json\n"
      "  vessa-profile export --kind compute --phase 3 run.json -o compute.json");
}

[[nodiscard]] std::optional<std::string> export_misuse(const ExportCommand& command) {
  if (!command.from || !command.to) return std::nullopt;
  if (*command.from > *command.to) {
    return fmt::format(
        "--from {} is after --to {}; the window holds the cycles from --from up to, not "
        "including, --to",
        *command.from, *command.to);
  }
  if (*command.from == *command.to) {
    return fmt::format(
        "--from and --to are both {}, an empty window; --at {} keeps the samples running at "
        "that instant",
        *command.from, *command.from);
  }
  return std::nullopt;
}

int run_export(const ExportCommand& command) {
  if (const auto misuse = export_misuse(command)) return complain(exit_usage, "export: " + *misuse);
  auto opened = open_and_read(command.report, command.output, command.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const std::string name = command.report == "-" ? "<stdin>" : command.report;
  if (report.clock_hz == 0) {
    return complain(exit_usage,
                    fmt::format("export: {} has clock_hz 0, so its cycles have no time scale; a "
                                "trace needs the clock to place them in time",
                                name));
  }
  vessa_cli::TimelineWindow window;
  if (command.from) window.from = *command.from;
  if (command.to) window.to = *command.to;
  const auto samples = vessa_cli::trace_samples(
      report, vessa_cli::resolve(vessa_cli::plan_filters(command.filters), report), window);
  vessa_cli::write_trace_events(output, {&report, name, samples, command.from, command.to});
  vessa_cli::keep_until_exit(std::move(report));
  return finish(output);
}

// --- generate ----------------------------------------------------------------------------------

struct GenerateCommand {
  vessa_generator::RealisticShape shape;
  std::string output;
};

void add_generate_command(CLI::App& app, GenerateCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "generate",
      "Write a synthetic report shaped like a real profiled run (deterministic for a seed).");
  auto& sub = *subcommand;
  auto& shape = command.shape;
  sub.add_option("--tiles", shape.tiles, "Number of tiles")
      ->type_name("N")
      ->required()
      ->transform(vessa_cli::unsigned_decimal(max_u32));
  sub.add_option("--samples", shape.samples_per_tile, "Samples on every tile")
      ->type_name("M")
      ->required()
      ->transform(vessa_cli::unsigned_decimal(max_u32));
  sub.add_option("--seed", shape.seed, "Equal seeds give equal reports")
      ->type_name("S")
      ->capture_default_str()
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  sub.add_option("--kernels", shape.kernels, "Distinct compute kernels, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(vessa_cli::unsigned_decimal(max_u32, 1));
  sub.add_option("--phases", shape.phases, "Distinct program phases, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(vessa_cli::unsigned_decimal(max_u32, 1));
  sub.add_option("--epochs", shape.epochs, "Times every phase runs, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(vessa_cli::unsigned_decimal(max_u32, 1));
  sub.add_option("--clock-hz", shape.clock_hz, "The report's clock in hertz")
      ->type_name("HZ")
      ->capture_default_str()
      ->transform(vessa_cli::unsigned_decimal(max_u64));
  add_output_option(sub, command.output);
  sub.footer(
      "Examples:\n"
      "  vessa-profile generate --tiles 4 --samples 20 --seed 7\n"
      "  vessa-profile generate --tiles 1472 --samples 1000 -o big.json\n"
      "  vessa-profile generate --tiles 64 --samples 500 | vessa-profile query --group-by kind -");
}

int run_generate(const GenerateCommand& command) {
  auto opened = open_output(command.output, {});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);
  const auto report = vessa_generator::realistic_report(command.shape);
  static_cast<void>(vessa_io::write_report_json(output.stream(), report));
  return finish(output);
}

// --- the command line --------------------------------------------------------------------------

// The names a user may type for `command`'s options.
[[nodiscard]] std::vector<std::string> option_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The message for arguments that no option or positional of `command` took; `app` is the tool,
// whose own leftovers are options given before the command.
[[nodiscard]] std::string extras_message(const CLI::App& app, const CLI::App& command) {
  for (const auto& argument : app.remaining()) {
    if (&command == &app || !argument.starts_with('-')) continue;
    const std::string typed = argument.substr(0, argument.find('='));
    const auto names = option_names(command);
    if (std::ranges::find(names, typed) != names.end()) {
      return fmt::format("{} is an option of {}: give it after the command", typed,
                         command.get_name());
    }
    return fmt::format("unknown option '{}'", typed);
  }
  const auto remaining = command.remaining();
  for (const auto& argument : remaining) {
    if (argument.size() < 2 || argument.front() != '-') continue;
    const std::string typed = argument.substr(0, argument.find('='));
    const auto names = option_names(command);
    if (const auto nearest = vessa_cli::nearest_name(typed, names)) {
      return fmt::format("unknown option '{}'; did you mean '{}'?", typed, *nearest);
    }
    return fmt::format("unknown option '{}'", typed);
  }
  if (remaining.empty()) return "unexpected arguments";
  std::string_view what = "; it reads one report";
  if (command.get_name() == "calibrate" || command.get_name() == "merge") what = "";
  if (command.get_name() == "diff") what = "; it compares two files, BASE and NEW";
  return fmt::format("unexpected argument '{}'{}", remaining.front(), what);
}

// The message for an option given too often or without its value, if that is what went wrong.
[[nodiscard]] std::optional<std::string> mismatched_option(const CLI::App& command,
                                                           std::string_view what) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_items_expected_max() != 1) continue;
    if (option->count() > 1) {
      std::string message =
          fmt::format("{} takes one value, given {} times", option->get_name(), option->count());
      if (option->check_name("--kind")) message += "; a query selects samples of one kind";
      return message;
    }
    // The parser names the option first when it found no value for it.
    if (what.starts_with(option->get_name() + ":") && what.ends_with(" missing")) {
      return fmt::format("{} needs a value ({})", option->get_name(), option->get_type_name());
    }
  }
  return std::nullopt;
}

// Says what was wrong with the command line, naming the command it was for.
int usage_error(const CLI::App& app, const CLI::ParseError& error) {
  const auto selected = app.get_subcommands();
  const CLI::App& command = selected.empty() ? app : *selected.front();
  std::string message = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    message = extras_message(app, command);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (auto mismatch = mismatched_option(command, message)) message = *std::move(mismatch);
  }
  if (selected.empty()) return complain(exit_usage, message);
  return complain(exit_usage, fmt::format("{}: {}", command.get_name(), message));
}

// `arguments` as a shell command line after "vessa-profile": words with anything but letters,
// digits and -_./=,:+ single-quoted.
[[nodiscard]] std::string shell_words(const std::vector<std::string>& arguments) {
  std::string out = "vessa-profile";
  for (const auto& argument : arguments) {
    out += ' ';
    const bool plain =
        !argument.empty() && argument.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789-_./=,:+") == std::string::npos;
    if (plain) {
      out += argument;
      continue;
    }
    out += '\'';
    for (const char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

// The command names, for suggestions.
[[nodiscard]] std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

[[nodiscard]] std::string unknown_command(const CLI::App& app, std::string_view typed) {
  const auto names = command_names(app);
  if (const auto nearest = vessa_cli::nearest_name(typed, names)) {
    return fmt::format("unknown command '{}'; did you mean '{}'?", typed, *nearest);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
    list += names[i];
  }
  return fmt::format("unknown command '{}'; the commands are {}", typed, list);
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
      "Exit status: 0 on success, 1 when calibration fails or the output cannot be written,\n"
      "2 for a usage error, a file that cannot be read or a report without a clock to export,\n"
      "3 when 'diff --fail-on-regression' finds a regression.\n"
      "-o never replaces an input, writes through symbolic links, and writes FIFOs and devices\n"
      "in place.\n"
      "Run 'vessa-profile help COMMAND' for a command's options and examples.");

  QueryCommand query;
  SamplesCommand samples;
  CalibrateCommand calibrate;
  MergeCommand merge;
  DiffCommand diff;
  ReportCommand html;
  ExportCommand export_trace;
  GenerateCommand generate;
  CLI::App* query_command = nullptr;
  CLI::App* samples_command = nullptr;
  CLI::App* calibrate_command = nullptr;
  CLI::App* merge_command = nullptr;
  CLI::App* diff_command = nullptr;
  CLI::App* report_command = nullptr;
  CLI::App* export_command = nullptr;
  CLI::App* generate_command = nullptr;
  add_query_command(app, query, query_command);
  add_samples_command(app, samples, samples_command);
  add_calibrate_command(app, calibrate, calibrate_command);
  add_merge_command(app, merge, merge_command);
  add_diff_command(app, diff, diff_command);
  add_report_command(app, html, report_command);
  add_export_command(app, export_trace, export_command);
  add_generate_command(app, generate, generate_command);
  std::string help_topic;
  app.add_subcommand("help", "Show the commands, or the options and examples of one command.")
      ->add_option("COMMAND", help_topic, "The command to explain");
  for (CLI::App* command : app.get_subcommands({})) command->set_version_flag("--version", version);

  // `help [COMMAND]` is `[COMMAND] --help`; a command that does not exist gets a suggestion.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  html.command_line = shell_words(arguments);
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
  if (!first.starts_with('-')) {
    const auto names = command_names(app);
    if (std::ranges::find(names, first) == names.end()) {
      return complain(exit_usage, unknown_command(app, first));
    }
  }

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
    return usage_error(app, error);
  }
  if (query_command->parsed()) return run_query(query);
  if (samples_command->parsed()) return run_samples(samples);
  if (calibrate_command->parsed()) return run_calibrate(*calibrate_command, calibrate);
  if (merge_command->parsed()) return run_merge(*merge_command, merge);
  if (diff_command->parsed()) return run_diff(diff);
  if (report_command->parsed()) return run_report(html);
  if (export_command->parsed()) return run_export(export_trace);
  if (generate_command->parsed()) return run_generate(generate);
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
    return exit_usage;
  } catch (const std::exception& error) {
    // Only running out of memory is expected here; say so rather than abort.
    std::fprintf(stderr, "vessa-profile: %s\n", error.what());
    return exit_failure;
  }
}
