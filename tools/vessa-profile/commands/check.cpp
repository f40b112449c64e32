// The check command: a report's health, every finding with its count, its first places and what
// it does to the answers.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "placing.hpp"
#include "table.hpp"
#include "vessa_io/text.hpp"
#include "vessa_io_private/timeline_warnings.hpp"
#include "vessa_profile/health.hpp"

namespace vessa_cli {
namespace {

using vessa_profile::Finding;
using vessa_profile::ReportHealth;
using vessa_profile::Severity;

// CSV is not offered here, so run_check can treat whatever is not JSON as the table.
constexpr Choice<Format> check_formats[] = {{"table", Format::Table}, {"json", Format::Json}};

// The parsed command line. The parser writes into it through references, and run_check sees it as
// const.
struct CheckCommand {
  std::vector<std::string> reports;
  ReadingFlags reading;
  bool long_run = false;
  Format format = Format::Table;
  std::string output;
};

// Binds the options to the fields of `command`, which must not move before parsing ends. At least
// one REPORT is required, so the loop in run_check runs at least once.
void add_options(CLI::App& sub, CheckCommand& command) {
  sub.add_option("REPORT", command.reports, "Report files (JSON), or - for standard input")
      ->required();
  add_choice(sub, "--format", command.format, check_formats, "Output format (default table)");
  add_output_option(sub, command.output);
  add_reading_options(sub, command.reading);
  add_long_run_option(sub, command.long_run);
  sub.footer(
      "Finds what in a report breaks what the timeline and calibration assume. A fault\n"
      "changes answers: samples of 2^31 cycles or more or longer than all others together,\n"
      "samples out of order or overlapping on a tile, first readings 2^30 cycles or more\n"
      "apart, a run longer than one counter period (not with --long-run, which places it\n"
      "right), repeated physical tile numbers, invocation counts that cannot be read. A note\n"
      "does not: tiles without samples, compute samples without a kernel, kinds of step a tile\n"
      "lacks in a phase occurrence. Each finding shows its count, its first places (tile,\n"
      "index in the tile's list, member path) and what it does to the answers; JSON is\n"
      "described in docs/check-format.md. A fault sets the exit status 3; notes never do.\n\n"
      "Examples:\n"
      "  vessa-profile check examples/report.json\n"
      "  vessa-profile check --format json run-*.json -o health.json");
}

// The findings of `report` as its placement reads it: along the execution order a run longer
// than one counter period is placed right.
[[nodiscard]] ReportHealth health_of(const vessa_package::ProfileReport& report, bool long_run) {
  auto health = vessa_profile::check_report(report);
  if (long_run) {
    // The finding is removed rather than marked, so it disappears from the summary, the table, the
    // JSON and the exit status alike. A report whose one fault was this finding comes out healthy.
    std::erase_if(health.findings, [](const Finding& finding) {
      return finding.kind == vessa_profile::FindingKind::LongerThanCounter;
    });
  }
  return health;
}

// Whatever is not a Fault is called a note, the same split that summary makes by subtraction.
[[nodiscard]] std::string_view severity_name(vessa_profile::FindingKind kind) {
  return vessa_profile::severity(kind) == Severity::Fault ? "fault" : "note";
}

// Joins the kept places with "; ". The detail goes through safe_text because it ends up in the
// table; append_json passes the detail on as it is and leaves the escaping to the JSON writer.
[[nodiscard]] std::string places_text(const Finding& finding) {
  std::string text;
  for (const auto& place : finding.places) {
    if (!text.empty()) text += "; ";
    text += fmt::format("tile {} {}", place.physical_tile, vessa_io::member_path(place));
    if (!place.detail.empty()) text += " " + vessa_io::safe_text(place.detail);
  }
  // `places` may hold fewer entries than `count` says. With a count of 7 and 3 places, the text
  // lists the three and ends in "; …"; with 3 and 3 it ends after the last place.
  if (finding.count > finding.places.size()) text += "; …";
  return text;
}

// Counts findings, not the samples behind them: one fault with a count of 500 and two notes give
// "faulty, 1 fault, 2 notes". Notes alone leave the report "healthy", and no findings give
// "healthy, 0 faults, 0 notes".
[[nodiscard]] std::string summary(const ReportHealth& health) {
  std::size_t faults = 0;
  for (const auto& finding : health.findings) {
    faults += vessa_profile::severity(finding.kind) == Severity::Fault ? 1U : 0U;
  }
  const std::size_t notes = health.findings.size() - faults;
  return fmt::format("{}, {} {}, {} {}", faults == 0 ? "healthy" : "faulty", faults,
                     faults == 1 ? "fault" : "faults", notes, notes == 1 ? "note" : "notes");
}

// Appends to `out`, so the reports of one run follow each other in a single text. The summary line
// is written for a healthy report too, and the table only when there are findings.
void append_table(std::string& out, const std::string& name, const ReportHealth& health,
                  const TableStyle& style) {
  out += fmt::format("{}: {}\n", vessa_io::safe_text(name), summary(health));
  if (health.findings.empty()) return;
  // The cells pushed for a finding below must keep the order of these five columns.
  static constexpr std::array<TableColumn, 5> columns{{{"severity", false},
                                                       {"finding", false},
                                                       {"count", true},
                                                       {"first places", false},
                                                       {"effect", false}}};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(health.findings.size());
  for (const auto& finding : health.findings) {
    rows.push_back({std::string(severity_name(finding.kind)),
                    std::string(vessa_profile::finding_name(finding.kind)),
                    fmt::format("{}", finding.count), places_text(finding),
                    std::string(vessa_profile::finding_effect(finding.kind))});
  }
  out += render_table(columns, rows, style);
}

// Appends one object of the "reports" array. The caller writes the separator before it, because
// only the caller knows whether it is the first. "faults" is a boolean here, not the number that
// the table's summary gives.
void append_json(fmt::memory_buffer& out, const std::string& name, const ReportHealth& health) {
  out.append(std::string_view("{\"file\": "));
  vessa_io::append_json_string(out, name);
  fmt::format_to(std::back_inserter(out), ", \"faults\": {}, \"findings\": [",
                 vessa_profile::has_faults(health) ? "true" : "false");
  for (std::size_t f = 0; f < health.findings.size(); ++f) {
    const Finding& finding = health.findings[f];
    // The separator goes before the element, so no comma trails the last one.
    out.append(std::string_view(f == 0 ? "\n    {\"kind\": " : ",\n    {\"kind\": "));
    vessa_io::append_json_string(out, vessa_profile::finding_name(finding.kind));
    out.append(std::string_view(", \"severity\": "));
    vessa_io::append_json_string(out, severity_name(finding.kind));
    out.append(std::string_view(", \"title\": "));
    vessa_io::append_json_string(out, vessa_io::finding_title(finding.kind));
    fmt::format_to(std::back_inserter(out), ", \"count\": {}, \"places\": [", finding.count);
    for (std::size_t p = 0; p < finding.places.size(); ++p) {
      const auto& place = finding.places[p];
      fmt::format_to(std::back_inserter(out), "{}{{\"tile_index\": {}, \"physical_tile\": {}, ",
                     p == 0 ? "" : ", ", place.tile_index, place.physical_tile);
      // The key is written even when the place has no sample, as null, so that readers find the
      // same members in every place.
      if (place.sample_index) {
        fmt::format_to(std::back_inserter(out), "\"sample_index\": {}", *place.sample_index);
      } else {
        out.append(std::string_view("\"sample_index\": null"));
      }
      out.append(std::string_view(", \"path\": "));
      vessa_io::append_json_string(out, vessa_io::member_path(place));
      out.append(std::string_view(", \"detail\": "));
      vessa_io::append_json_string(out, place.detail);
      out.push_back('}');
    }
    out.append(std::string_view("], \"effect\": "));
    vessa_io::append_json_string(out, vessa_profile::finding_effect(finding.kind));
    out.push_back('}');
  }
  // Without findings the list closes at once, as "[]"; otherwise the bracket goes on a line of its
  // own below the last element.
  out.append(std::string_view(health.findings.empty() ? "]}" : "\n  ]}"));
}

// Checks the reports in the order given and collects the whole output in memory, writing it after
// the last one. A report that cannot be read ends the command at once, with nothing written for
// the reports before it.
int run_check(const CheckCommand& command) {
  auto opened = open_output(command.output, command.reports);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);
  const TableStyle style{true, output.terminal_columns()};
  std::string table;
  fmt::memory_buffer json;
  // The opening is put down whatever the format is; only the buffer that matches --format is
  // written at the end.
  json.append(std::string_view("{\"reports\": ["));
  bool faulty = false;
  for (std::size_t r = 0; r < command.reports.size(); ++r) {
    auto read = read_report(command.reports[r], command.reading);
    if (const int* status = std::get_if<int>(&read)) return *status;
    auto& report = std::get<vessa_package::ProfileReport>(read);
    // Faults are judged on the filtered health, so --long-run affects the exit status as well as
    // the text.
    const auto health = health_of(report, command.long_run);
    faulty = faulty || vessa_profile::has_faults(health);
    const std::string name = message_name(command.reports[r]);
    if (command.format == Format::Json) {
      json.append(std::string_view(r == 0 ? "\n  " : ",\n  "));
      append_json(json, name, health);
    } else {
      append_table(table, name, health, style);
    }
    // Drops the report's contents now, before return_freed_memory is called. Left to the end of
    // the loop body, the model would still be alive during that call.
    report = {};
    return_freed_memory();
  }
  if (command.format == Format::Json) {
    json.append(std::string_view("\n]}\n"));
    output.write(std::string_view(json.data(), json.size()));
  } else {
    output.write(table);
  }
  // A failed write wins over the findings: its status is returned even when a report was faulty,
  // since the caller did not get the output that explains the fault.
  if (const int status = finish(output)) return status;
  return faulty ? exit_gate : 0;
}

}  // namespace

Runner add_check(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<CheckCommand>();
  add_options(sub, *command);
  // The copy of the shared pointer in the runner keeps the command alive after this function
  // returns; the parser's references point into the same object.
  return [command] { return run_check(*command); };
}

}  // namespace vessa_cli
