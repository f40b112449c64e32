// The diff command: compares two reports or two calibration databases and gates on regressions.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "diff_format.hpp"
#include "placing.hpp"
#include "table_format.hpp"

namespace vessa_cli {
namespace {

// Kept apart from exit_gate so that a script can tell a row that got slower from one that the
// samples could not settle. When both apply, finish_diff returns exit_gate.
constexpr int exit_undecided = 4;

// The leading figures on the command line (--by): a report's groups take the --sort-by
// spellings, a database's measurements the figures of a measurement.
constexpr Choice<vessa_profile::GroupFigure> group_figure_choices[] = {
    {"work-cycles", vessa_profile::GroupFigure::WorkCycles},
    {"phase-cycles", vessa_profile::GroupFigure::PhaseCycles},
    {"p50", vessa_profile::GroupFigure::P50Cycles},
    {"p95", vessa_profile::GroupFigure::P95Cycles},
    {"maximum-cycles", vessa_profile::GroupFigure::MaximumCycles},
    {"samples", vessa_profile::GroupFigure::SampleCount},
};
// "p95", "maximum-cycles" and "samples" are spelled as in the group table above, so such a name
// does not tell which kind of file is meant; leading_figure looks it up in the table of the kind
// that was read.
constexpr Choice<vessa_profile::MeasurementFigure> measurement_figure_choices[] = {
    {"median", vessa_profile::MeasurementFigure::MedianCycles},
    {"minimum-cycles", vessa_profile::MeasurementFigure::MinimumCycles},
    {"p95", vessa_profile::MeasurementFigure::P95Cycles},
    {"maximum-cycles", vessa_profile::MeasurementFigure::MaximumCycles},
    {"samples", vessa_profile::MeasurementFigure::Samples},
};

// The rows left out of the gate that standard error names; the rest are counted.
constexpr std::size_t most_named_thin_rows = 5;
// The unknown rows that standard error lists, in comparison order; the rest are counted.
constexpr std::size_t most_named_undecided_rows = 10;

// The value that `name` stands for among `choices`, if any.
template <typename Choices>
[[nodiscard]] std::optional<ChoiceValue<Choices>> chosen(const Choices& choices,
                                                         std::string_view name) {
  // Names match exactly, with case, and the first match wins, so a name should occur once in a
  // table.
  for (const auto& choice : choices) {
    if (choice.name == name) return choice.value;
  }
  return std::nullopt;
}

// The figures of either kind of file, each name once, as help shows them.
[[nodiscard]] std::string figure_type_name() {
  // Starts from the group figures and adds the measurement figures not yet named. Of the five in
  // the second table only "median" and "minimum-cycles" are added, the other three being group
  // figures too.
  std::string out = choice_names(group_figure_choices, "|");
  for (const auto& choice : measurement_figure_choices) {
    if (!chosen(group_figure_choices, choice.name)) out += fmt::format("|{}", choice.name);
  }
  return out;
}

// A CLI11 validator accepting a significance level: a decimal number above 0 and below 1.
[[nodiscard]] CLI::Validator level_validator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars also takes forms such as "1e-2", "-0.5" and "nan". Allowing digits and points
        // only shuts these out, so a level has to be written as a plain decimal.
        const bool digits = text.find_first_not_of("0123456789.") == std::string::npos;
        // The negated comparisons exclude both ends: "0" and "1" are refused, "0.01" passes. The
        // check on `end` catches text that is a number only at its start, such as "0.0.1".
        if (!digits || error != std::errc() || end != text.data() + text.size() || !(value > 0) ||
            !(value < 1)) {
          return fmt::format(
              "\"{}\" is not a significance level: a decimal number above 0 and "
              "below 1, such as 0.01",
              text);
        }
        // For a CLI11 validator an empty string means the value is accepted; a text is the error
        // message.
        return {};
      },
      "", "");
}

// A CLI11 validator accepting the figures of either kind of file; which kind applies is known
// once the files are read.
[[nodiscard]] CLI::Validator figure_validator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        // A name from either table passes here. If it belongs to the wrong kind of file,
        // leading_figure refuses it after the files are read.
        if (chosen(group_figure_choices, text) || chosen(measurement_figure_choices, text)) {
          return {};
        }
        return fmt::format("unknown value \"{}\"; choose one of {} (reports) or {} (databases)",
                           text, choice_names(group_figure_choices, ", "),
                           choice_names(measurement_figure_choices, ", "));
      },
      "", "");
}

// The parsed command line. Optional fields keep "not given" apart from a given default or zero,
// which matters here: naming the default figure with --by changes how verdicts are reached, and
// --fail-on-regression 0 is a gate while its absence is none.
struct DiffCommand {
  std::string base;
  std::string current;
  ReadingFlags reading;
  bool long_run = false;
  FilterOptions filters;
  std::optional<vessa_profile::GroupBy> group_by;
  std::optional<std::string> metadata_key;
  vessa_profile::ComparisonOrder sort_by = vessa_profile::ComparisonOrder::LargestIncrease;
  // The leading figure's name; absent: work-cycles for reports, median for databases.
  std::optional<std::string> by;
  // Applied in finish_diff before the limit, so with --limit 10 it shows the last ten rows of the
  // order, the very last first.
  bool reverse = false;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> sample_limit;
  // In percent, as typed. compare_report_samples takes a fraction, so run_diff divides by 100 for
  // it.
  double threshold = 5.0;
  double alpha = vessa_io::default_alpha;
  // Also in percent, and independent of `threshold`: the threshold shapes the verdicts, this value
  // decides which slower rows fail the command.
  std::optional<double> fail_on_regression;
  // Has an effect on reports only, since finish_diff collects no undecided rows for databases.
  bool fail_on_unknown = false;
  std::optional<std::uint64_t> min_samples;
  ColourChoice colour = ColourChoice::Auto;
  Format format = Format::Table;
  TableOptions<GroupColumn> table;
  std::string output;
};

// Stands in for a manual, so it has to be kept in step with the code by hand: the defaults of
// --threshold and --alpha, the exit statuses and their order in finish_diff. The 2/70 comes from
// the 70 ways to split eight lengths into two sets of four, of which two are the extremes, one in
// each direction.
constexpr std::string_view diff_help =
    "BASE and NEW are both profile reports or both calibration databases, as their content\n"
    "shows. Reports are queried alike (filters, --group-by) and their groups matched by name;\n"
    "databases are matched by kernel and dimensions. Every row is compared, then ordered and cut\n"
    "to --limit.\n"
    "The summary opens with the run as a whole, base and new: the span and the work cycles of\n"
    "all matched samples (databases: all samples and measurements).\n\n"
    "Verdicts on reports come from every matched sample. Per group, the lengths of its samples\n"
    "on both sides (cycles per invocation, rounded up as calibration counts them, when a step of\n"
    "the group states \"invocations\"; the column per says which) are compared: the shift is the\n"
    "median of all differences new - base over the base median, with its interval at level\n"
    "1 - --alpha, and the two-sided Mann-Whitney test gives p (exact given the ties up to 50\n"
    "samples on the smaller side, the normal approximation above). The p-values are adjusted by\n"
    "Benjamini-Hochberg over the tested groups. A group is slower (faster) when the adjusted p\n"
    "is at most --alpha and the whole interval lies above the --threshold percent (below minus\n"
    "it); same when the whole interval lies within the threshold; unknown otherwise: too few\n"
    "samples, or an interval across the threshold. Run-to-run noise moves all samples of a run at "
    "once,\n"
    "which no test on one pair of runs can see: keep --threshold above it.\n"
    "The default --alpha 0.01 keeps the expected share of false verdicts among the slower and\n"
    "faster groups at about 1 %: a gate that fails builds wants few false alarms over hundreds\n"
    "of kernels, and a profile has the samples to afford it. The 99 % interval of lengths spread\n"
    "evenly over a range R is about 0.67 R wide on 10 samples a side, 0.21 R on 100 and 0.02 R\n"
    "on 10,000. So at the default 5 % threshold an unchanged group is same on 10 samples a side\n"
    "only if R is below about 15 % of its median, on 100 below about 45 %, and on 10,000 nearly\n"
    "always; a change must pass the threshold by half that width to be slower. 4 samples a\n"
    "side can never be significant: their least exact p is 2/70 = 0.029.\n"
    "--by orders the rows: work-cycles (the default), p50, p95 or maximum-cycles. --by\n"
    "work-cycles|phase-cycles|samples given explicitly keeps a figure verdict without a test:\n"
    "a matched group is slower (faster) when that figure grew (shrank) by more than --threshold\n"
    "percent of its base, and the summary says so. Databases hold four figures per key, not\n"
    "samples: their verdict is always a figure verdict, on median cycles per invocation by\n"
    "default; --by minimum-cycles|p95|maximum-cycles|samples chooses another. A zero base has no\n"
    "relative change (from_zero). Cycles are compared as they are, also when the clocks differ;\n"
    "both clocks are shown.\n"
    "--sort-by change: largest relative increase first, then by name; matched rows with a zero\n"
    "base, added rows and removed rows follow, each by name.\n\n"
    "Exit status, the first that applies: 2 for a usage error or a file that cannot be read,\n"
    "1 when the output cannot be written, 3 when a row is slower with its whole interval above\n"
    "--fail-on-regression percent (a figure verdict: its figure grew by more than that), 4 with\n"
    "--fail-on-unknown when a tested row's verdict is unknown, else 0. The offending rows are\n"
    "listed on standard error; without --fail-on-unknown the unknown rows are listed there too\n"
    "when a gate is given, and do not fail. Added and removed rows, zero bases and rows with\n"
    "fewer than --min-samples samples on either side never fail; standard error says how many\n"
    "rows --min-samples left out of the gate, and names the first of them.\n\n";

// Binds the options to the fields of `command`, which must stay in place until parsing ends. What
// is checked here concerns one value at a time; combinations are left to diff_misuse, and whatever
// depends on the kind of file to run_diff.
void add_options(CLI::App& sub, DiffCommand& command) {
  sub.add_option("BASE", command.base, "The base: a report or calibration database (JSON), or -")
      ->required();
  sub.add_option("NEW", command.current, "The file compared with the base, of the same kind")
      ->required();
  add_filter_options(sub, command.filters);
  add_grouping_options(sub, command.group_by, command.metadata_key);
  add_choice(sub, "--sort-by,--order", command.sort_by, comparison_order_choices,
             "Order of the rows (default change: largest relative increase first)");
  // Stored as text because the tables for reports and databases give different types, and the kind
  // of file is not known while parsing.
  sub.add_option("--by", command.by,
                 "The leading figure, for the order and the gate alike (default work-cycles for "
                 "reports, median for databases)")
      ->type_name(figure_type_name())
      ->check(figure_validator());
  sub.add_flag("--reverse", command.reverse, "Reverse the order of the rows");
  sub.add_option("--limit", command.limit, "At most this many rows, the first in order")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  // Accepted only to be refused with a pointer to `query --samples`; left out of the help.
  sub.add_option("--samples", command.sample_limit, "Not offered: diff compares groups")
      ->type_name("N")
      ->group("");
  sub.add_option("--threshold", command.threshold,
                 "What counts as slower or faster, in percent of the base (default 5)")
      ->type_name("PCT")
      ->transform(percentage());
  // The level is a bare fraction, unlike the percentages of --threshold and --fail-on-regression:
  // 0.01 means 1 %.
  sub.add_option("--alpha", command.alpha,
                 "The significance level after the correction over the tested rows (default "
                 "0.01)")
      ->type_name("A")
      ->check(level_validator());
  sub.add_option("--fail-on-regression", command.fail_on_regression,
                 "Exit with status 3 when a row is slower with its whole interval above PCT "
                 "percent (a figure verdict: its figure grew by more)")
      ->type_name("PCT")
      ->transform(percentage());
  sub.add_flag("--fail-on-unknown", command.fail_on_unknown,
               "Exit with status 4 when a tested row's samples cannot decide its verdict");
  sub.add_option("--min-samples", command.min_samples,
                 "Leave out of the gate rows with fewer than N samples on either side")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  add_choice(sub, "--color,--colour", command.colour, colour_choices,
             "Colour slower and faster rows (default auto: on a terminal, unless "
             "NO_COLOR is set)");
  add_choice(sub, "--format", command.format, query_formats, "Output format (default table)");
  add_table_options(sub, command.table, "");
  add_csv_raw_option(sub, command.table);
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  add_long_run_option(sub, command.long_run);
  // The help text is passed as an argument, so its contents are not read as a format string. The
  // examples are part of the format string, where a literal brace would have to be doubled.
  sub.footer(fmt::format(
      "{}Examples:\n"
      "  vessa-profile diff yesterday.json today.json\n"
      "  vessa-profile diff --fail-on-regression 5 --fail-on-unknown base.json new.json\n"
      "  vessa-profile diff --threshold 2 --alpha 0.05 base.json new.json\n"
      "  vessa-profile diff --by phase-cycles --fail-on-regression 20 base.json new.json\n"
      "  vessa-profile diff --kind compute --group-by operation --limit 10 base.json new.json\n"
      "  vessa-profile diff --fail-on-regression 10 --min-samples 20 baseline-db.json "
      "nightly-db.json\n"
      "  vessa-profile diff --format csv -o changes.csv base.json new.json",
      diff_help));
}

// Finds misuse that the command line alone shows, before any file is opened or read. The first
// problem found is returned, without the "diff: " that the caller puts in front; no value means no
// misuse.
[[nodiscard]] std::optional<std::string> diff_misuse(const DiffCommand& command) {
  if (command.sample_limit) {
    return "--samples: diff compares groups, not samples; list them with 'vessa-profile query "
           "--samples N' on each report";
  }
  // A stream has no second reading: whichever side came second would find standard input already
  // used up.
  if (command.base == "-" && command.current == "-") {
    return "standard input can be BASE or NEW, not both: it is read once";
  }
  // Without a gate there is nothing to leave rows out of, so the option would silently do nothing.
  // It is refused instead, and either of the two gates is enough to allow it.
  if (command.min_samples && !command.fail_on_regression && !command.fail_on_unknown) {
    return "--min-samples: it leaves thin rows out of the gate; give --fail-on-regression PCT "
           "or --fail-on-unknown too";
  }
  if (auto misuse = grouping_misuse(command.group_by, command.metadata_key)) return misuse;
  return table_option_misuse(command.table, command.format);
}

// The report options that mean nothing for calibration databases, when one was given.
[[nodiscard]] std::optional<std::string> report_only_option(const DiffCommand& command) {
  // The kernel filter is missing from this list on purpose, because run_diff applies it to
  // databases too. When several options were given, only the first in this order is named.
  const auto& filters = command.filters;
  if (filters.kind) return "--kind";
  if (filters.operation) return "--operation";
  if (!filters.tiles.empty()) return "--tile";
  if (!filters.phases.empty()) return "--phase";
  if (!filters.metadata.empty()) return "--metadata";
  if (filters.at) return "--at";
  if (command.group_by) return "--group-by";
  if (command.long_run) return "--long-run";
  return std::nullopt;
}

// The leading figure that --by names among the figures of `files`, or `fallback` when it is not
// given; a usage message when it names a figure of the other kind of file only.
template <typename Choices>
[[nodiscard]] std::variant<ChoiceValue<Choices>, std::string> leading_figure(
    const std::optional<std::string>& by, const Choices& choices, ChoiceValue<Choices> fallback,
    std::string_view files) {
  // Without --by the fallback is returned as a figure, and the caller cannot tell it from the same
  // figure given by name; run_diff looks at `by` again where that matters.
  if (!by) return fallback;
  if (const auto figure = chosen(choices, *by)) return *figure;
  // A name that gets here passed figure_validator, so it must belong to the other table. For two
  // databases, --by p50 ends in a message that it applies to reports, followed by the figures
  // databases have. `files` must be exactly "reports" for reports, since the wording hangs on it.
  const bool reports = files == "reports";
  return fmt::format("diff: --by {} applies to {}; {} are compared by {}", *by,
                     reports ? "calibration databases" : "reports", files,
                     choice_names(choices, "|"));
}

// Whether the table is coloured: as --color says, by default on a terminal unless NO_COLOR is
// set to something.
[[nodiscard]] bool use_colour(ColourChoice choice, const OutputFile& output) {
  // An explicit --color always or never is settled here, so NO_COLOR has a say only under auto.
  switch (choice) {
    case ColourChoice::Always:
      return true;
    case ColourChoice::Never:
      return false;
    case ColourChoice::Auto:
      break;
  }
  const char* no_colour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
  // A variable that is set but empty counts as not set.
  if (no_colour != nullptr && *no_colour != '\0') return false;
  // The output reports a column count only for a terminal, which makes this the test for one;
  // output going elsewhere stays without colour.
  return output.terminal_columns().has_value();
}

// What --min-samples left out of the gate: how many rows, the first of them by name; empty when
// it left out none.
template <typename Comparison, typename Rows>
[[nodiscard]] std::string left_out_line(const Comparison& comparison, const Rows& rows,
                                        std::uint64_t min_samples) {
  // The result holds indices into `rows`, so this must run while the rows still have the order and
  // number they had after the comparison. Once reversed, an index would name another row; once
  // cut, it could lie past the end.
  const auto thin = vessa_profile::thin_rows(comparison, min_samples);
  if (thin.empty()) return {};
  // Comparisons come in two kinds; the type tells whether the text speaks of groups or of
  // measurements.
  const bool groups = std::is_same_v<Comparison, vessa_profile::ReportComparison>;
  std::string out = fmt::format(
      "--min-samples {} left {} out of the gate: ", grouped(min_samples),
      counted(thin.size(), groups ? "group" : "measurement", groups ? "groups" : "measurements"));
  // With eight thin rows, five are named and the line ends in " and 3 more"; with five or fewer
  // there is no such ending.
  const std::size_t named = std::min(thin.size(), most_named_thin_rows);
  for (std::size_t i = 0; i < named; ++i) {
    out += i == 0 ? "" : ", ";
    out += row_name(rows[thin[i]]);
  }
  if (named < thin.size()) out += fmt::format(" and {} more", grouped(thin.size() - named));
  return out;
}

// Orders, cuts and writes a comparison of either kind, then applies the regression gate.
template <typename Comparison>
int finish_diff(const DiffCommand& command, Comparison& comparison, auto& rows, DiffHeading heading,
                OutputFile& output) {
  // `rows` must be the row list inside `comparison`, not a copy: the reversing and cutting below
  // change what the formatters find in `comparison`.
  heading.threshold_percent = command.threshold;
  // Done before the rows are cut, so the heading is worked out from all of them and not just from
  // those that --limit shows.
  heading = count_verdicts(comparison, std::move(heading));
  // The gate judges every row, whatever --limit shows.
  const double gate = command.fail_on_regression.value_or(0.0);
  // With 0 no row can have too few samples, so without --min-samples nothing is left out.
  const std::uint64_t min_samples = command.min_samples.value_or(0);
  std::vector<std::string> offending;
  std::vector<std::string> undecided;
  std::string left_out;
  if (command.fail_on_regression) {
    for (const std::size_t i : vessa_profile::regressions(comparison, gate, min_samples)) {
      // The index is turned into text at once, because reversing and cutting the rows below would
      // make it point elsewhere.
      offending.push_back(regression_line(comparison, i));
    }
  }
  // Databases hold figures, not samples, so no test can stay undecided on them. For them
  // `undecided` stays empty and exit status 4 cannot occur.
  if constexpr (std::is_same_v<Comparison, vessa_profile::ReportComparison>) {
    // The rows are collected under either gate: with --fail-on-unknown they fail the command, with
    // --fail-on-regression alone they are only listed.
    if (command.fail_on_regression || command.fail_on_unknown) {
      for (const std::size_t i : vessa_profile::undecided_rows(comparison, min_samples)) {
        undecided.push_back(undecided_line(comparison, i));
      }
    }
  }
  if (command.fail_on_regression || command.fail_on_unknown) {
    left_out = left_out_line(comparison, rows, min_samples);
  }
  // Reversing comes before cutting. The other way round, --reverse would only turn the rows that
  // --limit had already picked.
  if (command.reverse) std::ranges::reverse(rows);
  // The comparison keeps resize from growing the list with blank rows when the limit exceeds the
  // number of rows. It also makes the cast exact, as the limit is then below a size_t.
  if (command.limit && *command.limit < rows.size()) {
    rows.resize(static_cast<std::size_t>(*command.limit));
  }
  switch (command.format) {
    case Format::Json:
      output.write(diff_json(comparison, heading));
      break;
    case Format::Csv:
      output.write(
          diff_csv(comparison, heading, !command.table.no_header, csv_texts(command.table)));
      break;
    case Format::Table:
      output.write(
          diff_table(comparison, heading,
                     {table_style(command.table, output), use_colour(command.colour, output)}));
      break;
  }
  // The output is completed before the verdict lists are printed. If that fails, its status is
  // returned and neither the lists nor the gate statuses follow, the order that the help promises.
  if (const int status = finish(output); status != 0) return status;
  if (!left_out.empty()) fmt::print(stderr, "vessa-profile: diff: {}\n", left_out);
  // Every offending row is listed, without a cap, because these are the rows that decide the exit
  // status.
  if (!offending.empty()) {
    fmt::print(stderr, "vessa-profile: diff: {} beyond {} %:\n",
               counted(offending.size(), "regression", "regressions"), gate);
    for (const auto& line : offending) fmt::print(stderr, "  {}\n", line);
  }
  if (!undecided.empty()) {
    fmt::print(stderr, "vessa-profile: diff: {} whose samples cannot decide{}:\n",
               counted(undecided.size(), "group", "groups"),
               command.fail_on_unknown ? "" : " (they fail only with --fail-on-unknown)");
    // With 13 undecided rows, ten are printed and the last line reads "and 3 more". The rows are
    // in comparison order, unaffected by --reverse and --limit.
    const std::size_t named = std::min(undecided.size(), most_named_undecided_rows);
    for (std::size_t i = 0; i < named; ++i) fmt::print(stderr, "  {}\n", undecided[i]);
    if (named < undecided.size()) {
      fmt::print(stderr, "  and {} more\n", grouped(undecided.size() - named));
    }
  }
  // A regression outranks an undecided row: when both gates are tripped the status is 3, though
  // both lists have been printed.
  if (!offending.empty()) return exit_gate;
  if (command.fail_on_unknown && !undecided.empty()) return exit_undecided;
  return 0;
}

// The wording for the message about files of different kinds; a document that is not a report is
// called a database.
[[nodiscard]] std::string_view kind_of(const Document& document) {
  return std::holds_alternative<vessa_package::ProfileReport>(document) ? "a profile report"
                                                                        : "a calibration database";
}

// Reads both files, makes sure they are of one kind, and then takes the report path or the
// database path. Both end in finish_diff, which writes the output and sets the exit status. Every
// step that can fail hands back a status in place of its result, and that status is returned as it
// is.
int run_diff(const DiffCommand& command) {
  // Runs first, so a misused command line neither opens the output nor reads a file.
  if (const auto misuse = diff_misuse(command)) return complain(exit_usage, "diff: " + *misuse);
  const std::array<std::string, 2> inputs{command.base, command.current};
  // The output is opened before the two files are read, so that a problem with it shows at once
  // and not after long work.
  auto opened = open_output(command.output, inputs);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);

  auto base_read = read_document(command.base, command.reading);
  if (const int* status = std::get_if<int>(&base_read)) return *status;
  auto& base = std::get<Document>(base_read);
  auto current_read = read_document(command.current, command.reading);
  if (const int* status = std::get_if<int>(&current_read)) return *status;
  auto& current = std::get<Document>(current_read);
  // The alternatives held by the two variants are compared. After this check, the kind of `base`
  // also holds for `current`, and the std::get calls on `current` below cannot throw.
  if (base.index() != current.index()) {
    return complain(exit_usage,
                    fmt::format("diff: {} is {} and {} is {}; compare two reports or two "
                                "calibration databases",
                                message_name(command.base), kind_of(base),
                                message_name(command.current), kind_of(current)));
  }

  DiffHeading heading;
  heading.base.file = command.base;
  heading.current.file = command.current;
  if (auto* base_report = std::get_if<vessa_package::ProfileReport>(&base)) {
    auto& current_report = std::get<vessa_package::ProfileReport>(current);
    const auto leading =
        leading_figure(command.by, group_figure_choices, vessa_io::default_group_figure, "reports");
    if (const auto* misuse = std::get_if<std::string>(&leading)) {
      return complain(exit_usage, *misuse);
    }
    const auto figure = std::get<vessa_profile::GroupFigure>(leading);
    // One plan serves both sides but is resolved against each report separately, because the same
    // selection can come to different tiles and phases in each.
    auto plan = grouped_plan(command.filters, command.group_by, command.metadata_key);
    auto base_query = resolve(plan, *base_report);
    auto current_query = resolve(plan, current_report);
    // Each report queried, its timeline warned about or, under --strict, refused.
    const auto query_checked = [&](const vessa_package::ProfileReport& report,
                                   const vessa_profile::Query& query, const std::string& file) {
      // Gives back either a status to return or the placed answer. Taking the placement as a
      // parameter leaves it to place_and_check to say how the query is to be placed.
      return place_and_check(
          report, placement(command.long_run), command.reading, message_name(file),
          [&](vessa_profile::Placement how) { return vessa_profile::query(report, query, how); });
    };
    // The base is dealt with to the end before the new report is queried, so a refusal of the base
    // ends the command without that work.
    const auto base_answer = query_checked(*base_report, base_query, command.base);
    if (const int* status = std::get_if<int>(&base_answer)) return *status;
    const auto current_answer = query_checked(current_report, current_query, command.current);
    if (const int* status = std::get_if<int>(&current_answer)) return *status;
    // Only a figure named with --by can switch the test off. Work cycles are the default figure,
    // yet without --by the samples are tested, while an explicit --by work-cycles compares the
    // figure alone.
    const bool figure_verdict = command.by && vessa_io::figure_verdict_only(figure);
    vessa_profile::ReportComparison comparison;
    // A figure verdict needs no samples, so the two answers already at hand are enough.
    if (figure_verdict) {
      comparison = vessa_profile::compare_reports(
          std::get<vessa_profile::PlacedQueryReport>(base_answer).report,
          std::get<vessa_profile::PlacedQueryReport>(current_answer).report, command.sort_by,
          figure);
    } else {
      // The test on the samples queries both reports again in the library, which hands back no
      // timeline check: the answers above serve only theirs. One query for both sides: the tiles
      // and phases that either report resolves the selections to; a tile that one side lacks
      // matches nothing there.
      base_query.tiles.merge(current_query.tiles);
      base_query.phases.merge(current_query.phases);
      comparison = vessa_profile::compare_report_samples(
          *base_report, current_report, base_query, command.sort_by, figure,
          command.threshold / 100.0, command.alpha, placement(command.long_run));
    }
    // The clocks are copied into the heading while the reports are still whole; after the moves
    // below, neither report may be read.
    heading.base.clock_hz = base_report->clock_hz;
    heading.current.clock_hz = current_report.clock_hz;
    keep_until_exit(std::move(*base_report));
    keep_until_exit(std::move(current_report));
    // `comparison` is handed over together with its own `groups`, since finish_diff needs the two
    // to be the same rows.
    return finish_diff(command, comparison, comparison.groups, heading, output);
  }

  // From here on both files are databases. Report options are refused, not ignored, so that nobody
  // takes an unfiltered comparison for a filtered one.
  if (const auto option = report_only_option(command)) {
    return complain(exit_usage, fmt::format("diff: {} applies to reports; calibration databases "
                                            "are compared by kernel (--kernel) and dimensions",
                                            *option));
  }
  const auto leading =
      leading_figure(command.by, measurement_figure_choices, vessa_io::default_measurement_figure,
                     "calibration databases");
  if (const auto* misuse = std::get_if<std::string>(&leading)) return complain(exit_usage, *misuse);
  auto& base_database = std::get<vessa_profile::CalibrationDatabase>(base);
  auto& current_database = std::get<vessa_profile::CalibrationDatabase>(current);
  // Both sides are filtered before they are compared. Filtering only one would make every other
  // kernel of the other side look added or removed.
  for (auto* database : {&base_database, &current_database}) {
    if (command.filters.kernel) {
      std::erase_if(database->measurements, [&](const vessa_profile::CalibrationMeasurement& m) {
        // Keeps exact matches of the kernel name only; if neither side has the kernel, two empty
        // lists are compared.
        return m.key.kernel != *command.filters.kernel;
      });
    }
  }
  auto comparison =
      vessa_profile::compare_databases(base_database, current_database, command.sort_by,
                                       std::get<vessa_profile::MeasurementFigure>(leading));
  // Replaces the whole side, including the file name set earlier, which is why the name is given
  // again.
  heading.base = {command.base, base_database.clock_hz, base_database.target,
                  base_database.build_id};
  heading.current = {command.current, current_database.clock_hz, current_database.target,
                     current_database.build_id};
  return finish_diff(command, comparison, comparison.measurements, heading, output);
}

}  // namespace

Runner add_diff(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<DiffCommand>();
  add_options(sub, *command);
  // The runner holds a share of the command, so the options that the parser filled in are still
  // there when it is called.
  return [command] { return run_diff(*command); };
}

}  // namespace vessa_cli
