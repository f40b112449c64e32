// What every command of the tool shares: messages, shared options and usage errors.
#include "command_line.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "pooling.hpp"
#include "suggest.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/partial_file.hpp"
#include "vessa_io/text.hpp"

namespace vessa_cli {

int complain(int status, std::string_view message) {
  fmt::print(stderr, "vessa-profile: {}\n", vessa_io::safe_text(message));
  return status;
}

void warn(std::string_view message) {
  fmt::print(stderr, "vessa-profile: warning: {}\n", vessa_io::safe_text(message));
}

// Commits the output: 0, or the status of the error after saying what failed.
int finish(OutputFile& output) {
  if (const auto error = output.commit()) return complain(error->status, error->message);
  return 0;
}

// The int alternative means that the message has already been printed, so a caller returns that
// status without adding a message of its own. The status comes from the OutputError, not from a
// constant here.
std::variant<OutputFile, int> open_output(const std::string& path,
                                          std::span<const std::string> inputs) {
  auto opened = OutputFile::open(path, input_identities(inputs));
  if (auto* error = std::get_if<OutputError>(&opened)) {
    return complain(error->status, error->message);
  }
  return std::move(std::get<OutputFile>(opened));
}

std::variant<ReportAndOutput, int> open_and_read(const std::string& report_path,
                                                 const std::string& output_path,
                                                 const ReadingFlags& reading) {
  // The output is opened first, so a path that is refused ends the command before the work of
  // reading the report. Each of the two steps prints its own error, which is why its status is
  // passed on as it is.
  auto opened = open_output(output_path, std::span(&report_path, 1));
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto read = read_report(report_path, reading);
  if (const int* status = std::get_if<int>(&read)) return *status;
  return ReportAndOutput{std::move(std::get<vessa_package::ProfileReport>(read)),
                         std::move(std::get<OutputFile>(opened))};
}

bool writes_to_terminal(const std::string& output_path) {
  return (output_path.empty() || output_path == "-") && ::isatty(STDOUT_FILENO) != 0;
}

std::string standard_input_hint() {
  if (::isatty(STDIN_FILENO) != 0) return {};
  return "; standard input is read only when named: give - for it";
}

int no_profiles(std::string_view command) {
  return complain(exit_failure,
                  fmt::format("{}: {}{}", command,
                              vessa_profile::message(vessa_profile::CalibrationError::NoProfiles),
                              standard_input_hint()));
}

// Adds --strict.
void add_reading_options(CLI::App& command, ReadingFlags& reading) {
  command.add_flag("--strict", reading.strict,
                   "Refuse a report that would warn, instead of warning: a member the format "
                   "does not define (ignored otherwise) or, on commands that place samples, a "
                   "timeline that places them wrongly (see 'vessa-profile check')");
}

// Adds the one report a command reads and the query's filters.
void add_report_and_filters(CLI::App& command, std::string& report, FilterOptions& filters) {
  command.add_option("REPORT", report, "Report file (JSON), or - for standard input")->required();
  add_filter_options(command, filters);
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
  add_choice(command, "--group-by", group_by, grouping_choices,
             "Group by this dimension (default kernel)");
  command
      .add_option("--metadata-key", metadata_key,
                  "With --group-by metadata: the metadata name whose value names the group")
      ->type_name("NAME");
}

// The plan of the filters, grouped by `group_by` (default kernel).
QueryPlan grouped_plan(const FilterOptions& filters, std::optional<vessa_profile::GroupBy> group_by,
                       const std::optional<std::string>& metadata_key) {
  auto plan = plan_filters(filters);
  plan.query.group_by = group_by.value_or(vessa_profile::GroupBy::Kernel);
  // The key is copied whatever the grouping is. Nothing here checks that the two options fit
  // together; grouping_misuse does that, and the caller has to ask it.
  plan.query.metadata_key = metadata_key;
  return plan;
}

// The usage error of --group-by and --metadata-key given one without the other, if any.
std::optional<std::string> grouping_misuse(const std::optional<vessa_profile::GroupBy>& group_by,
                                           const std::optional<std::string>& metadata_key) {
  // An absent --group-by compares unequal to Metadata, so --metadata-key given alone, which would
  // fall under the default kernel grouping, is refused as well.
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

void add_group_query_options(CLI::App& command, GroupQueryOptions& options,
                             std::string_view limit_help) {
  add_report_and_filters(command, options.report, options.filters);
  add_grouping_options(command, options.group_by, options.metadata_key);
  add_choice(command, "--sort-by,--order", options.sort_by, group_order_choices,
             "Order of the groups (default work-cycles, the share, largest first)");
  command.add_flag("--reverse", options.reverse, "Reverse the order of the groups");
  command.add_option("--limit", options.limit, std::string(limit_help))
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
}

// Neither options.reverse nor options.limit enters the plan, so the caller has to apply both to
// the groups it gets back. `sample_limit` is a separate figure and does not come from --limit.
QueryPlan group_query_plan(const GroupQueryOptions& options, std::uint64_t sample_limit) {
  auto plan = grouped_plan(options.filters, options.group_by, options.metadata_key);
  plan.query.sort_by = library_order(options.sort_by);
  plan.query.sample_limit = sample_limit;
  return plan;
}

void add_phase_command_options(CLI::App& command, PhaseCommandOptions& options, bool phases) {
  add_report_and_filters(command, options.report, options.filters);
  // These options were registered by add_report_and_filters just above, and get_option throws for
  // a name it cannot find, so a filter renamed there must be renamed here too. An empty group
  // hides an option from the help while it is still parsed, which lets phase_command_misuse
  // explain the refusal instead of the parser calling the option unknown.
  for (const char* refused : {"--kind", "--kernel", "--operation", "--metadata", "--at"}) {
    command.get_option(refused)->group("");
  }
  if (!phases) command.get_option("--phase")->group("");
  command.add_option("--limit", options.limit, "At most this many rows, the first in order")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u64));
  add_choice(command, "--format", options.format, query_formats, "Output format (default table)");
  // FixedColumns has no enumerators, so there are no column choices to offer: --columns is then
  // not added, and the empty text for its defaults is not used.
  add_table_options(command, options.table, "");
  add_csv_raw_option(command, options.table);
  add_output_option(command, options.output);
  add_reading_options(command, options.reading);
}

std::optional<std::string> phase_command_misuse(const PhaseCommandOptions& options, bool phases) {
  const auto& filters = options.filters;
  // The first filter given, in this order, is the one named: with both --kernel and --at the
  // message speaks of --kernel. A new filter that removes samples needs an entry here and in the
  // hidden list of add_phase_command_options.
  const char* refused = filters.kind                ? "--kind"
                        : filters.kernel            ? "--kernel"
                        : filters.operation         ? "--operation"
                        : !filters.metadata.empty() ? "--metadata"
                        : filters.at                ? "--at"
                                                    : nullptr;
  if (refused != nullptr) {
    return fmt::format(
        "{} would take samples out of supersteps and barriers, and change who waits for whom; "
        "give --tile{}",
        refused, phases ? " or --phase (the barriers' phases)" : "");
  }
  if (!phases && !filters.phases.empty()) {
    return "--phase applies to 'phases': a tile's figures cover all its barriers";
  }
  return table_option_misuse(options.table, options.format);
}

int run_phase_command(
    const PhaseCommandOptions& options, bool phases, std::string_view order,
    const std::function<std::vector<std::size_t>(const vessa_profile::PhaseReport&)>& rows,
    void (*write)(OutputFile&, const PhaseListing&, const PhaseOutput&)) {
  const std::string_view command = phases ? "phases" : "tiles";
  // Misuse is settled before anything is opened, so a wrong option costs neither an output file
  // nor the reading of a report.
  if (const auto misuse = phase_command_misuse(options, phases)) {
    return complain(exit_usage, fmt::format("{}: {}", command, *misuse));
  }
  auto opened = open_and_read(options.report, options.output, options.reading);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [report, output] = std::get<ReportAndOutput>(opened);
  const auto analysis =
      vessa_profile::phases(report, resolve(plan_filters(options.filters), report));
  const auto ordered = rows(analysis);
  std::span<const std::size_t> shown(ordered);
  // The comparison is made before the cast, so the narrowed value is known to be below
  // shown.size() and loses nothing. Of 10 rows, --limit 3 keeps the first 3, --limit 0 keeps none,
  // and --limit 50 or no limit keeps all 10.
  if (options.limit && *options.limit < shown.size()) {
    shown = shown.first(static_cast<std::size_t>(*options.limit));
  }
  // The listing holds a pointer to `analysis` and a view into `ordered`, both locals of this
  // function. They outlive the call, but a writer must not keep either of them.
  write(output, {&analysis, shown, order},
        {options.format, table_style(options.table, output), csv_texts(options.table)});
  // The report is moved from here, so this has to stay after its last use. The commit comes last,
  // and its result becomes the command's exit status.
  keep_until_exit(std::move(report));
  return finish(output);
}

// Adds --target, --build-id, --partial, --format, the table options, -o and the refused
// --long-run.
void add_pool_output_options(CLI::App& command, PoolOutput& output) {
  // Kept for later messages: open_pool and write_pooled put this name before their errors, and
  // write_pooled has no CLI::App to ask. This function must therefore run on a PoolOutput before
  // either of them sees it.
  output.command = command.get_name();
  // Neither label is marked as required for the parser, because the need for them depends on
  // --partial. pool_output_misuse decides it once the whole command line has been parsed.
  command.add_option("--target", output.target,
                     "The target the database is for (required without --partial)");
  command.add_option("--build-id", output.build_id,
                     "The build the reports come from (required without --partial)");
  command.add_flag("--partial", output.partial,
                   "Write the partial calibration, to merge later, instead of the database "
                   "(binary; docs/partial-format.md)");
  add_choice(command, "--format", output.format, calibration_formats,
             "Output format of the database (default json)");
  add_table_options(command, output.table, "");
  add_output_option(command, output.output);
  // Hidden: taken only to say why it does nothing here.
  command.add_flag("--long-run", output.long_run)->group("");
}

namespace {

// The usage error of the output options, if any.
[[nodiscard]] std::optional<std::string> pool_output_misuse(const CLI::App& command,
                                                            const PoolOutput& output) {
  if (output.long_run) {
    return "--long-run places samples on the timeline; calibration uses only their lengths, so "
           "it would change nothing";
  }
  if (output.partial) {
    // The parser's count tells whether an option was typed, which the stored value cannot:
    // output.format is Json both by default and after `--format json`. With --partial, even that
    // explicit default is refused.
    for (const char* option : {"--target", "--build-id", "--format"}) {
      if (command.count(option) > 0) {
        return fmt::format("{} applies to the database; --partial writes no database", option);
      }
    }
    // The width is an optional that is tested for presence, not for its value, so --width 0 counts
    // as given and is refused too.
    if (output.table.no_header || output.table.width) {
      return "--no-header and --width apply to the database's table; --partial writes no table";
    }
    if (writes_to_terminal(output.output)) {
      return "--partial writes binary data: name a file with -o, or redirect standard output";
    }
    return std::nullopt;
  }
  if (!output.target) return "--target is required";
  if (!output.build_id) return "--build-id is required";
  // A label is kept as it is given; the database's JSON can hold only UTF-8.
  for (const auto& [option, label] :
       {std::pair{"--target", &*output.target}, std::pair{"--build-id", &*output.build_id}}) {
    // Both optionals were found filled just above, so the addresses taken for this loop point at
    // real labels. Moving the loop before those two checks would dereference an empty optional.
    if (const std::size_t bad = vessa_io::invalid_utf8_at(*label); bad != std::string::npos) {
      return fmt::format(
          "{} '{}': byte {} is not UTF-8; labels are kept as given, so they must be UTF-8 text",
          option, vessa_io::safe_text(*label), bad);
    }
  }
  return table_option_misuse(output.table, output.format);
}

}  // namespace

std::variant<PoolFiles, int> open_pool(const CLI::App& command, const PoolOutput& output,
                                       const std::vector<std::string>& files) {
  if (const auto misuse = pool_output_misuse(command, output)) {
    return complain(exit_usage, fmt::format("{}: {}", output.command, *misuse));
  }
  auto distinct = distinct_files(output.command, files);
  // A file named twice costs a warning, not a failure: the command goes on with `distinct.paths`.
  // The same list is what the output is checked against, so it may be moved into the result only
  // after open_output has used it.
  for (const auto& warning : distinct.warnings) warn(warning);
  auto opened = open_output(output.output, distinct.paths);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  return PoolFiles{std::move(distinct.paths), std::move(std::get<OutputFile>(opened))};
}

// Writes the database of `partial` or, with --partial, the partial itself. The exit status.
int write_pooled(const PoolOutput& options, vessa_profile::PartialCalibration&& partial,
                 OutputFile& output) {
  if (options.partial) {
    // This path does not call finish_calibration, which is what reports NoProfiles on the other
    // path, so emptiness is tested here. Either way the user gets the same message and status from
    // no_profiles.
    if (partial.reports.empty()) return no_profiles(options.command);
    static_cast<void>(vessa_io::write_partial(output.stream(), partial));
    return finish(output);
  }
  // Both labels are there: open_pool refuses their absence without --partial.
  const auto result = vessa_profile::finish_calibration(
      std::move(partial), options.target.value_or(""), options.build_id.value_or(""));
  if (const auto* error = std::get_if<vessa_profile::CalibrationError>(&result)) {
    // NoProfiles is singled out because no_profiles adds the hint about standard input, which
    // helps when a file was redirected but not named. Other calibration errors get the plain
    // message under the command's name.
    if (*error == vessa_profile::CalibrationError::NoProfiles) return no_profiles(options.command);
    return complain(exit_failure,
                    fmt::format("{}: {}", options.command, vessa_profile::message(*error)));
  }
  const auto& database = std::get<vessa_profile::CalibrationDatabase>(result);
  if (options.format == Format::Table) {
    output.write(calibration_table(database, table_style(options.table, output)));
  } else {
    output.write(vessa_io::calibration_json(database));
  }
  return finish(output);
}

namespace {

// The names a user may type for `command`'s options.
std::vector<std::string> option_names(const CLI::App& command) {
  // CLI11 stores names without their dashes; they are put back so that the results compare
  // directly with what was typed. A purely positional argument such as REPORT has neither long nor
  // short names and adds nothing.
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The message for arguments that no option or positional of `command` took; `app` is the tool,
// whose own leftovers are options given before the command.
std::string extras_message(const CLI::App& app, const CLI::App& command,
                           std::string_view operands) {
  for (const auto& argument : app.remaining()) {
    // When no command was selected, `command` is the tool itself and its leftovers are left to the
    // second loop, which can suggest a near name. Leftovers without a leading dash are passed over
    // here as well.
    if (&command == &app || !argument.starts_with('-')) continue;
    // Cuts `--limit=5` down to `--limit`. Without a '=' find returns npos, and substr then keeps
    // the whole argument.
    const std::string typed = argument.substr(0, argument.find('='));
    const auto names = option_names(command);
    // For `vessa-profile --limit=5 query run.json`, the tool does not know --limit but query does,
    // so the user is told to move it after the command rather than that it is unknown.
    if (std::ranges::find(names, typed) != names.end()) {
      return fmt::format("{} is an option of {}: give it after the command", typed,
                         command.get_name());
    }
    return fmt::format("unknown option '{}'", typed);
  }
  const auto remaining = command.remaining();
  for (const auto& argument : remaining) {
    // A lone "-" names standard input and so is not taken for an option. The size test also keeps
    // front() from being called on an empty argument.
    if (argument.size() < 2 || argument.front() != '-') continue;
    return unknown_option(command, argument);
  }
  // The leftovers that raised the error may belong to the tool and not to the command, so this
  // list can be empty; front() below needs at least one element.
  if (remaining.empty()) return "unexpected arguments";
  return fmt::format("unexpected argument '{}'{}", remaining.front(), operands);
}

// The message for an option given too often or without its value, if that is what went wrong.
std::optional<std::string> mismatched_option(const CLI::App& command, std::string_view what) {
  for (const CLI::Option* option : command.get_options()) {
    // Options that hold no value or can hold several are passed over, because giving them more
    // than once is not the mistake looked for here.
    if (option->get_items_expected_max() != 1) continue;
    // This counts what was collected for the option: `--limit 3 --limit 5` gives 2, and the
    // message reads "--limit takes one value, given 2 times".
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
  // With no culprit found, usage_error keeps the parser's own text.
  return std::nullopt;
}

}  // namespace

std::string unknown_option(const CLI::App& command, std::string_view argument) {
  // The part from '=' on is left out of both the comparison and the message, since a long value
  // would make a mistyped name look far from the right one.
  const std::string_view typed = argument.substr(0, argument.find('='));
  if (const auto nearest = nearest_name(typed, option_names(command))) {
    return fmt::format("unknown option '{}'; did you mean '{}'?", typed, *nearest);
  }
  return fmt::format("unknown option '{}'", typed);
}

std::optional<std::string> misplaced_option(const CLI::App& app,
                                            std::span<const std::string> arguments) {
  if (arguments.empty() || !arguments.front().starts_with('-')) return std::nullopt;
  const auto names = option_names(app);
  const auto commands = command_names(app);
  const std::string_view typed =
      std::string_view(arguments.front()).substr(0, arguments.front().find('='));
  // An option that the tool does have is left to the parser, whatever follows it. The comparison
  // uses the name without its '=' part, as in unknown_option.
  if (std::ranges::find(names, typed) != names.end()) return std::nullopt;
  // Before a command, an option may be the command's, given too early: the parser says so.
  for (const auto& argument : arguments) {
    if (std::ranges::find(commands, argument) != commands.end()) return std::nullopt;
  }
  std::string message = unknown_option(app, arguments.front());
  // unknown_option ends with a question mark only when it suggests a name; its other form ends
  // with a quote. The pointer to the help is thus added just when there is no suggestion, and
  // rewording that message would upset this test.
  if (!message.ends_with('?')) message += "; run 'vessa-profile help' for the commands";
  return message;
}

// Says what was wrong with the command line, naming the command it was for.
int usage_error(const CLI::App& app, const CLI::ParseError& error, std::string_view operands) {
  // Called without arguments, get_subcommands gives the commands that were parsed from the command
  // line, not those that are defined. If there are none, the message is about the tool as a whole
  // and gets no command name in front.
  const auto selected = app.get_subcommands();
  const CLI::App& command = selected.empty() ? app : *selected.front();
  std::string message = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    message = extras_message(app, command, operands);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // mismatched_option recognises two kinds of mistake; for others it returns nothing and the
    // parser's message stands.
    if (auto mismatch = mismatched_option(command, message)) message = *std::move(mismatch);
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
             message == "REPORT is required") {
    // The condition matches the parser's exact text, built from the name REPORT that
    // add_report_and_filters registers. Should either change, the hint would quietly stop
    // appearing.
    message += standard_input_hint();
  }
  if (selected.empty()) return complain(exit_usage, message);
  return complain(exit_usage, fmt::format("{}: {}", command.get_name(), message));
}

// `arguments` as a shell command line after "vessa-profile": words with anything but letters,
// digits and -_./=,:+ single-quoted.
std::string shell_words(const std::vector<std::string>& arguments) {
  std::string out = "vessa-profile";
  for (const auto& argument : arguments) {
    out += ' ';
    // An empty argument is not plain: it has to come out as '' or it would vanish from the command
    // line when a shell reads it.
    const bool plain =
        !argument.empty() && argument.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789-_./=,:+") == std::string::npos;
    if (plain) {
      out += argument;
      continue;
    }
    out += '\'';
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'.
    for (const char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

// The command names, for suggestions.
std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  // The empty filter asks CLI11 for the defined commands. The call without arguments, used in
  // usage_error, would give just the ones parsed so far.
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

std::string unknown_command(const CLI::App& app, std::string_view typed) {
  const auto names = command_names(app);
  if (const auto nearest = nearest_name(typed, names)) {
    return fmt::format("unknown command '{}'; did you mean '{}'?", typed, *nearest);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first name is tested for before the last, so a single name gets no separator. Three
    // names a, b and c are joined as "a, b and c", and two as "a and b".
    list += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
    list += names[i];
  }
  return fmt::format("unknown command '{}'; the commands are {}", typed, list);
}
}  // namespace vessa_cli
