// What every command of the tool shares: its messages and exit statuses, the options several
// commands take, the usage errors of a mistyped command line, and the record a command's adder
// hands back to the table in main.cpp.
#pragma once

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "group_order.hpp"
#include "options.hpp"
#include "phases_format.hpp"
#include "reading.hpp"
#include "table_format.hpp"
#include "vessa_io_private/message_name.hpp"
#include "vessa_io_private/output_file.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace vessa_cli {

// The name of the file at `path` in messages: "<stdin>" for standard input.
using vessa_io::message_name;

// Every command writes through the output policy that the Python package shares.
using vessa_io::input_identities;
using vessa_io::OutputError;
using vessa_io::OutputFile;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
// A gate tripped: diff --fail-on-regression, or a fault found by check.
constexpr int exit_gate = 3;

// The exit statuses of every command, as 'help' shows them.
inline constexpr std::string_view exit_status_help =
    "Exit status:\n"
    "  0  success\n"
    "  1  calibration failed, or an output could not be written\n"
    "  2  a usage error, an input that cannot be read (or a report without a clock to\n"
    "     export), or what --strict refuses\n"
    "  3  a gate tripped: 'diff --fail-on-regression' found a regression, or 'check' a fault;\n"
    "     notes of 'check' never set the status\n"
    "  4  'diff --fail-on-unknown' found a group whose samples cannot decide\n"
    "When several apply, the first in the order 2, 1, 3, 4 is the status.";
constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// What a command's adder knows of the invocation besides its own options.
struct Invocation {
  // The command line as typed, as a shell would take it, starting with the program's name.
  std::string command_line;
};

// Runs a command whose options the command line has set; its exit status.
using Runner = std::function<int()>;

// Says `message` on standard error after the program's name; `status`, to return. Messages name
// files and echo arguments, outside texts both: the message is escaped as vessa_io::safe_text
// escapes it, so that neither can act on the terminal.
int complain(int status, std::string_view message);

// Says `message` on standard error as a warning, escaped as complain escapes it.
void warn(std::string_view message);

// Commits the output: 0, or the status of the error after saying what failed.
int finish(OutputFile& output);

// The output named by -o, refused when it is one of `inputs`; or the exit status after saying
// why it cannot be opened.
[[nodiscard]] std::variant<OutputFile, int> open_output(const std::string& path,
                                                        std::span<const std::string> inputs);

// A command's output, opened, and the one report it reads.
struct ReportAndOutput {
  vessa_package::ProfileReport report;
  OutputFile output;
};

// Opens the output named by -o (refused when it is the report), then reads the report. On
// failure, the exit status after saying what failed.
[[nodiscard]] std::variant<ReportAndOutput, int> open_and_read(const std::string& report_path,
                                                               const std::string& output_path,
                                                               const ReadingFlags& reading);

// Whether what goes to `output_path` (-o; empty or "-": standard output) reaches a terminal.
[[nodiscard]] bool writes_to_terminal(const std::string& output_path);

// What to add to a message on a missing input when standard input is not a terminal, so a
// redirection such as 'query < run.json' learns that "-" names standard input; else nothing.
[[nodiscard]] std::string standard_input_hint();

// Says that `command` was given no profile to pool; the exit status.
int no_profiles(std::string_view command);

// Adds --strict.
void add_reading_options(CLI::App& command, ReadingFlags& reading);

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
  // CSV texts exactly as they are; only commands with CSV output offer it.
  bool csv_raw = false;
};

// Adds --columns (when the command has column choices), --no-header and --width.
template <typename Column>
void add_table_options(CLI::App& command, TableOptions<Column>& options,
                       std::string_view default_columns) {
  if (!options.column_choices.empty()) {
    command
        .add_option("--columns", options.columns,
                    fmt::format("The columns to show, in order, separated by commas; of {} "
                                "(default {})",
                                choice_names(options.column_choices, ","), default_columns))
        ->delimiter(',')
        ->transform(choice_transformer(options.column_choices))
        ->type_name("COLUMNS");
  }
  command.add_flag("--no-header", options.no_header,
                   "Leave out the summary line and the column headers");
  command
      .add_option("--width", options.width,
                  "The widest a line may be: headers of figures go on two lines, then figures "
                  "are left out, and names are cut with '…' only as far as they still differ "
                  "(default: the terminal's width, no limit when not writing to a terminal; 0: "
                  "no limit)")
      ->type_name("COLUMNS")
      ->transform(unsigned_decimal(max_u64));
}

// Adds --csv-raw, for the commands that write CSV.
template <typename Column>
void add_csv_raw_option(CLI::App& command, TableOptions<Column>& options) {
  command.add_flag("--csv-raw", options.csv_raw,
                   "With --format csv: write texts exactly as they are, for programs that read "
                   "the CSV. By default a text that a spreadsheet would take for a formula "
                   "(beginning with =, +, -, @, a tab or a carriage return) gets a leading ', "
                   "and control characters are shown as \\xNN");
}

// How CSV writes texts, as --csv-raw says.
template <typename Column>
[[nodiscard]] CsvText csv_texts(const TableOptions<Column>& options) {
  return options.csv_raw ? CsvText::Raw : CsvText::Spreadsheet;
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
  if (format != Format::Csv && options.csv_raw) return "--csv-raw applies to CSV output";
  return std::nullopt;
}

// How a table is drawn on `output`: with headers unless --no-header, as wide as --width says or
// the terminal is.
template <typename Column>
[[nodiscard]] TableStyle table_style(const TableOptions<Column>& options,
                                     const OutputFile& output) {
  TableStyle style;
  style.header = !options.no_header;
  if (options.width) {
    if (*options.width != 0) style.width = static_cast<std::size_t>(*options.width);
  } else {
    style.width = output.terminal_columns();
  }
  return style;
}

// Adds the one report a command reads and the query's filters.
void add_report_and_filters(CLI::App& command, std::string& report, FilterOptions& filters);

// Adds -o.
void add_output_option(CLI::App& command, std::string& output);

// Adds --group-by and --metadata-key.
void add_grouping_options(CLI::App& command, std::optional<vessa_profile::GroupBy>& group_by,
                          std::optional<std::string>& metadata_key);

// The plan of the filters, grouped by `group_by` (default kernel).
[[nodiscard]] QueryPlan grouped_plan(const FilterOptions& filters,
                                     std::optional<vessa_profile::GroupBy> group_by,
                                     const std::optional<std::string>& metadata_key);

// The usage error of --group-by and --metadata-key given one without the other, if any.
[[nodiscard]] std::optional<std::string> grouping_misuse(
    const std::optional<vessa_profile::GroupBy>& group_by,
    const std::optional<std::string>& metadata_key);

// What the query and report commands share: the report, what they look at, how its groups are
// formed, and the tool's own order and cut of them.
struct GroupQueryOptions {
  std::string report;
  ReadingFlags reading;
  bool long_run = false;
  FilterOptions filters;
  std::optional<vessa_profile::GroupBy> group_by;
  std::optional<std::string> metadata_key;
  GroupOrder sort_by = GroupOrder::WorkCycles;
  bool reverse = false;
  std::optional<std::uint64_t> limit;
};

// Adds REPORT, the filters, --group-by, --metadata-key, --sort-by, --reverse and --limit, which
// `limit_help` describes.
void add_group_query_options(CLI::App& command, GroupQueryOptions& options,
                             std::string_view limit_help);

// The plan of the options' filters and grouping, ordered for --sort-by, listing `sample_limit`
// samples.
[[nodiscard]] QueryPlan group_query_plan(const GroupQueryOptions& options,
                                         std::uint64_t sample_limit);

// Tables without a choice of columns.
enum class FixedColumns : std::uint8_t {};

// What the phases and tiles commands share: the report, the tiles (and phases) they look at, the
// limit and the output.
struct PhaseCommandOptions {
  std::string report;
  ReadingFlags reading;
  FilterOptions filters;
  std::optional<std::uint64_t> limit;
  Format format = Format::Table;
  TableOptions<FixedColumns> table;
  std::string output;
};

// Adds REPORT, --tile (and --phase when `phases` is true), --limit, --format, --no-header,
// --width, --csv-raw, -o and --strict. The other filters are taken but hidden, so that
// phase_filter_misuse can say why they are refused.
void add_phase_command_options(CLI::App& command, PhaseCommandOptions& options, bool phases);

// The usage error of a filter that would remove part of a barrier (--kind, --kernel, --operation,
// --metadata, --at; --phase too unless `phases`), or of table options the format has no use for.
[[nodiscard]] std::optional<std::string> phase_command_misuse(const PhaseCommandOptions& options,
                                                              bool phases);

// Runs the phases or tiles command (`phases` true for phases): checks the options, reads and
// analyses the report, and writes the first --limit of the rows that `rows` puts in the order
// named `order`, with `write`. The exit status.
int run_phase_command(
    const PhaseCommandOptions& options, bool phases, std::string_view order,
    const std::function<std::vector<std::size_t>(const vessa_profile::PhaseReport&)>& rows,
    void (*write)(OutputFile&, const PhaseListing&, const PhaseOutput&));

// What the pooling commands (calibrate and merge) write: the database (JSON or a table) or, with
// --partial, the stored partial calibration.
struct PoolOutput {
  // The command, for messages.
  std::string command;
  std::optional<std::string> target;
  std::optional<std::string> build_id;
  bool partial = false;
  Format format = Format::Json;
  TableOptions<GroupColumn> table;
  std::string output;
  // --long-run, which pooling refuses: it places nothing on a timeline.
  bool long_run = false;
};

// Adds --target, --build-id, --partial, --format, the table options, -o and the refused
// --long-run.
void add_pool_output_options(CLI::App& command, PoolOutput& output);

// What a pooling command reads, each file once, and its output, opened.
struct PoolFiles {
  std::vector<std::string> paths;
  OutputFile output;
};

// Checks the output options of `command`, warns about the `files` named twice and opens the
// output (refused when it is one of them); or the exit status after saying what failed.
[[nodiscard]] std::variant<PoolFiles, int> open_pool(const CLI::App& command,
                                                     const PoolOutput& output,
                                                     const std::vector<std::string>& files);

// Writes the database of `partial` or, with --partial, the partial itself. The exit status.
int write_pooled(const PoolOutput& options, vessa_profile::PartialCalibration&& partial,
                 OutputFile& output);

// Says what was wrong with the command line, naming the command it was for; the exit status.
// `operands` follows an argument that the command took no place for, saying what it reads.
int usage_error(const CLI::App& app, const CLI::ParseError& error, std::string_view operands);

// The message for an option that `command` lacks: the nearest of its options, if one is near.
[[nodiscard]] std::string unknown_option(const CLI::App& command, std::string_view argument);

// The message for a command line that opens with an option the tool lacks ("--verison") and
// names no command, if that is what it does.
[[nodiscard]] std::optional<std::string> misplaced_option(const CLI::App& app,
                                                          std::span<const std::string> arguments);

// `arguments` as a shell command line after "vessa-profile": words with anything but letters,
// digits and -_./=,:+ single-quoted.
[[nodiscard]] std::string shell_words(const std::vector<std::string>& arguments);

// The names of the tool's commands.
[[nodiscard]] std::vector<std::string> command_names(const CLI::App& app);

// The message for a command that does not exist: the nearest name, or the list of commands.
[[nodiscard]] std::string unknown_command(const CLI::App& app, std::string_view typed);

}  // namespace vessa_cli
