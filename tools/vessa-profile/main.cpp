// vessa-profile: query and calibrate profile report files from the shell, and generate synthetic
// reports to try it at scale.
//
// Exit status: 0 on success, 1 when calibration fails or the output cannot be written, 2 for a
// bad argument or a report file that cannot be read. Errors go to standard error; a failing
// command writes nothing to standard output.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "options.hpp"
#include "output.hpp"
#include "realistic.hpp"
#include "table_format.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace {

using vessa_cli::Output;

constexpr int exit_failure = 1;
constexpr int exit_bad_input = 2;

int complain(int status, std::string_view message) {
  fmt::print(stderr, "vessa-profile: {}\n", message);
  return status;
}

// The option's value when it was given on the command line.
[[nodiscard]] std::optional<std::string> given(const CLI::Option* option,
                                               const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value;
}

// Writes `text` to standard output or, through a temporary file and a rename, to `path`.
int emit(const std::string& path, std::string_view text) {
  auto opened = vessa_cli::open_output(path);
  if (const auto* error = std::get_if<std::string>(&opened)) return complain(exit_failure, *error);
  auto& output = std::get<Output>(opened);
  if (!vessa_cli::write_text(output, text)) {
    const std::string message = fmt::format(
        "cannot write {}: {}", path.empty() ? "standard output" : path, std::strerror(errno));
    vessa_cli::discard_output(output);
    return complain(exit_failure, message);
  }
  if (const auto error = vessa_cli::commit_output(output)) return complain(exit_failure, *error);
  return 0;
}

// --- query -------------------------------------------------------------------------------------

struct QueryCommand {
  std::string report;
  std::string format = "table";
  std::string output;
  // The texts of the optional options, bound to CLI11; `given` reads them.
  std::string kind;
  std::string kernel;
  std::string operation;
  std::vector<std::string> tiles;
  std::vector<std::string> phases;
  std::vector<std::string> metadata;
  std::string group_by;
  std::string metadata_key;
  std::string sort_by;
  std::string limit;
  std::string sample_limit;
  std::string at;
  // The options whose presence matters.
  CLI::Option* kind_option = nullptr;
  CLI::Option* kernel_option = nullptr;
  CLI::Option* operation_option = nullptr;
  CLI::Option* group_by_option = nullptr;
  CLI::Option* metadata_key_option = nullptr;
  CLI::Option* sort_by_option = nullptr;
  CLI::Option* limit_option = nullptr;
  CLI::Option* sample_limit_option = nullptr;
  CLI::Option* at_option = nullptr;
};

void add_query_command(CLI::App& app, QueryCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "query", "Filter, group and summarise the samples of one report, and list the longest.");
  auto& sub = *subcommand;
  sub.add_option("REPORT", command.report, "Report file (JSON), or - for standard input")
      ->required();
  command.kind_option =
      sub.add_option("--kind", command.kind, "Only steps of this kind")
          ->check(CLI::IsMember({"exchange", "compute", "synchronization", "idle"}));
  command.kernel_option = sub.add_option(
      "--kernel", command.kernel, "Only steps whose kernel is exactly this (\"\": no kernel)");
  command.operation_option = sub.add_option("--operation", command.operation,
                                            "Only steps whose operation contains this text");
  sub.add_option("--tile", command.tiles,
                 "Only these physical tiles: N, N-M or a comma-separated list (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub.add_option("--phase", command.phases,
                 "Only these phases: N, N-M or a comma-separated list (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub.add_option("--metadata", command.metadata,
                 "Only steps with a metadata entry NAME (of value VALUE) (repeatable; all must "
                 "hold)")
      ->type_name("NAME[=VALUE]")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.group_by_option =
      sub.add_option("--group-by", command.group_by, "Group by this dimension (default kernel)")
          ->check(CLI::IsMember({"kind", "kernel", "operation", "phase", "tile", "metadata"}));
  command.metadata_key_option =
      sub.add_option("--metadata-key", command.metadata_key,
                     "The metadata name whose value names the group with --group-by metadata");
  command.sort_by_option =
      sub.add_option("--sort-by", command.sort_by, "Order of the groups (default phase-cycles)")
          ->check(
              CLI::IsMember({"phase-cycles", "work-cycles", "maximum-cycles", "samples", "name"}));
  command.limit_option =
      sub.add_option("--limit", command.limit, "At most this many groups")->type_name("N");
  command.sample_limit_option =
      sub.add_option("--samples", command.sample_limit,
                     "List this many matched samples, longest first (default 0: none)")
          ->type_name("N");
  command.at_option = sub.add_option("--at", command.at,
                                     "Only samples running at this instant, in cycles after the "
                                     "report's common origin")
                          ->type_name("CYCLES");
  sub.add_option("--format", command.format, "Output format")
      ->check(CLI::IsMember({"table", "json", "csv"}))
      ->capture_default_str();
  sub.add_option("-o,--output", command.output,
                 "Write to FILE (replaced only once complete) instead of standard output")
      ->type_name("FILE");
  sub.footer(
      "Examples:\n"
      "  vessa-profile query examples/report.json\n"
      "  vessa-profile query --kind compute --group-by tile --samples 5 examples/report.json\n"
      "  vessa-profile query --tile 0-3 --phase 1 --metadata block=0 --format csv "
      "examples/report.json\n"
      "  vessa-profile query --at 2000 --group-by operation - < examples/report.json");
}

int run_query(const QueryCommand& command) {
  vessa_cli::QueryArguments arguments;
  arguments.kind = given(command.kind_option, command.kind);
  arguments.kernel = given(command.kernel_option, command.kernel);
  arguments.operation = given(command.operation_option, command.operation);
  arguments.tiles = command.tiles;
  arguments.phases = command.phases;
  arguments.metadata = command.metadata;
  arguments.group_by = given(command.group_by_option, command.group_by);
  arguments.metadata_key = given(command.metadata_key_option, command.metadata_key);
  arguments.sort_by = given(command.sort_by_option, command.sort_by);
  arguments.limit = given(command.limit_option, command.limit);
  arguments.sample_limit = given(command.sample_limit_option, command.sample_limit);
  arguments.at = given(command.at_option, command.at);
  auto plan = vessa_cli::plan_query(arguments);
  if (const auto* error = std::get_if<std::string>(&plan)) {
    return complain(exit_bad_input, fmt::format("query: {}", *error));
  }
  auto read = vessa_cli::read_report_file(command.report);
  if (const auto* error = std::get_if<vessa_cli::ReadError>(&read)) {
    return complain(exit_bad_input, vessa_cli::describe(*error));
  }
  const auto& report = std::get<vessa_package::ProfileReport>(read);
  const auto answer = vessa_profile::query(
      report, vessa_cli::resolve(std::get<vessa_cli::QueryPlan>(plan), report));
  if (command.format == "json") return emit(command.output, vessa_cli::query_json(answer));
  if (command.format == "csv") return emit(command.output, vessa_cli::query_csv(answer));
  return emit(command.output, vessa_cli::query_table(answer));
}

// --- calibrate ---------------------------------------------------------------------------------

struct CalibrateCommand {
  std::vector<std::string> reports;
  std::string target;
  std::string build_id;
  std::string format = "json";
  std::string output;
};

void add_calibrate_command(CLI::App& app, CalibrateCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "calibrate",
      "Pool the compute samples of reports of one build into per-kernel cycle statistics.");
  auto& sub = *subcommand;
  sub.add_option("REPORT", command.reports, "Report files (JSON); - reads standard input");
  sub.add_option("--target", command.target, "The target the database is for")->required();
  sub.add_option("--build-id", command.build_id, "The build the reports come from")->required();
  sub.add_option("--format", command.format, "Output format")
      ->check(CLI::IsMember({"json", "table"}))
      ->capture_default_str();
  sub.add_option("-o,--output", command.output,
                 "Write to FILE (replaced only once complete) instead of standard output")
      ->type_name("FILE");
  sub.footer(
      "Examples:\n"
      "  vessa-profile calibrate --target vessa21 --build-id 2024-06-01 run1.json run2.json\n"
      "  vessa-profile calibrate --target vessa21 --build-id nightly -o calibration.json "
      "runs/*.json\n"
      "  vessa-profile calibrate --target vessa21 --build-id test --format table "
      "examples/report.json");
}

int run_calibrate(const CalibrateCommand& command) {
  std::vector<vessa_package::ProfileReport> reports;
  reports.reserve(command.reports.size());
  for (const auto& path : command.reports) {
    auto read = vessa_cli::read_report_file(path);
    if (const auto* error = std::get_if<vessa_cli::ReadError>(&read)) {
      return complain(exit_bad_input, vessa_cli::describe(*error));
    }
    reports.push_back(std::move(std::get<vessa_package::ProfileReport>(read)));
  }
  const auto result = vessa_profile::calibrate_profiles(reports, command.target, command.build_id);
  if (const auto* error = std::get_if<vessa_profile::CalibrationError>(&result)) {
    return complain(exit_failure, vessa_profile::message(*error));
  }
  const auto& database = std::get<vessa_profile::CalibrationDatabase>(result);
  if (command.format == "table")
    return emit(command.output, vessa_cli::calibration_table(database));
  return emit(command.output, vessa_cli::calibration_json(database));
}

// --- generate ----------------------------------------------------------------------------------

struct GenerateCommand {
  vessa_test::RealisticShape defaults;
  std::string tiles;
  std::string samples;
  std::string seed = fmt::format("{}", defaults.seed);
  std::string kernels = fmt::format("{}", defaults.kernels);
  std::string phases = fmt::format("{}", defaults.phases);
  std::string epochs = fmt::format("{}", defaults.epochs);
  std::string clock_hz = fmt::format("{}", defaults.clock_hz);
  std::string output;
};

void add_generate_command(CLI::App& app, GenerateCommand& command, CLI::App*& subcommand) {
  subcommand = app.add_subcommand(
      "generate",
      "Write a synthetic report shaped like a real profiled run (deterministic for a seed).");
  auto& sub = *subcommand;
  sub.add_option("--tiles", command.tiles, "Number of tiles")->type_name("N")->required();
  sub.add_option("--samples", command.samples, "Samples on every tile")->type_name("M")->required();
  sub.add_option("--seed", command.seed, "Equal seeds give equal reports")
      ->type_name("S")
      ->capture_default_str();
  sub.add_option("--kernels", command.kernels, "Distinct compute kernels")
      ->type_name("N")
      ->capture_default_str();
  sub.add_option("--phases", command.phases, "Distinct program phases")
      ->type_name("N")
      ->capture_default_str();
  sub.add_option("--epochs", command.epochs, "Times every phase runs")
      ->type_name("N")
      ->capture_default_str();
  sub.add_option("--clock-hz", command.clock_hz, "The report's clock in hertz")
      ->type_name("HZ")
      ->capture_default_str();
  sub.add_option("-o,--output", command.output,
                 "Write to FILE (replaced only once complete) instead of standard output")
      ->type_name("FILE");
  sub.footer(
      "Examples:\n"
      "  vessa-profile generate --tiles 4 --samples 20 --seed 7\n"
      "  vessa-profile generate --tiles 1472 --samples 1000 -o big.json\n"
      "  vessa-profile generate --tiles 64 --samples 500 | vessa-profile query --group-by kind -");
}

int run_generate(const GenerateCommand& command) {
  constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
  struct Field {
    std::string_view option;
    const std::string& text;
    std::uint64_t max;
  };
  const Field fields[] = {
      {"--tiles", command.tiles, max_u32},       {"--samples", command.samples, max_u32},
      {"--seed", command.seed, max_u64},         {"--kernels", command.kernels, max_u32},
      {"--phases", command.phases, max_u32},     {"--epochs", command.epochs, max_u32},
      {"--clock-hz", command.clock_hz, max_u64},
  };
  std::uint64_t values[std::size(fields)] = {};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const auto value = vessa_cli::parse_unsigned(fields[i].text, fields[i].max);
    if (!value) {
      return complain(exit_bad_input,
                      fmt::format("generate: {}: \"{}\" is not an unsigned decimal number of at "
                                  "most {}",
                                  fields[i].option, fields[i].text, fields[i].max));
    }
    values[i] = *value;
  }
  vessa_test::RealisticShape shape;
  shape.tiles = static_cast<std::uint32_t>(values[0]);
  shape.samples_per_tile = static_cast<std::uint32_t>(values[1]);
  shape.seed = values[2];
  shape.kernels = static_cast<std::uint32_t>(values[3]);
  shape.phases = static_cast<std::uint32_t>(values[4]);
  shape.epochs = static_cast<std::uint32_t>(values[5]);
  shape.clock_hz = values[6];
  const auto report = vessa_test::realistic_report(shape);

  auto opened = vessa_cli::open_output(command.output);
  if (const auto* error = std::get_if<std::string>(&opened)) return complain(exit_failure, *error);
  auto& output = std::get<Output>(opened);
  if (!vessa_cli::write_report_json(output.stream, report)) {
    const std::string message = fmt::format(
        "cannot write {}: {}", command.output.empty() ? "standard output" : command.output,
        std::strerror(errno));
    vessa_cli::discard_output(output);
    return complain(exit_failure, message);
  }
  if (const auto error = vessa_cli::commit_output(output)) return complain(exit_failure, *error);
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{
      "Query and calibrate execution profiles of a many-tile accelerator, stored as JSON report "
      "files (see docs/report-format.md).",
      "vessa-profile"};
  app.set_version_flag("--version", std::string("vessa-profile ") + VESSA_PROFILE_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 on success, 1 when calibration fails or the output cannot be written,\n"
      "2 for a bad argument or a report file that cannot be read.\n"
      "Run 'vessa-profile COMMAND --help' for a command's options and examples.");

  QueryCommand query;
  CalibrateCommand calibrate;
  GenerateCommand generate;
  CLI::App* query_command = nullptr;
  CLI::App* calibrate_command = nullptr;
  CLI::App* generate_command = nullptr;
  add_query_command(app, query, query_command);
  add_calibrate_command(app, calibrate, calibrate_command);
  add_generate_command(app, generate, generate_command);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version requests print to standard output and succeed; every other parse error
    // is a bad argument.
    const int status = app.exit(error);
    return status == 0 ? 0 : exit_bad_input;
  }
  if (query_command->parsed()) return run_query(query);
  if (calibrate_command->parsed()) return run_calibrate(calibrate);
  if (generate_command->parsed()) return run_generate(generate);
  return exit_bad_input;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Only running out of memory is expected here; say so rather than abort.
    std::fprintf(stderr, "vessa-profile: %s\n", error.what());
    return exit_failure;
  }
}
