// Texts from the profiled program (kernels, operations, metadata) and file names are outside
// input: on a terminal, in CSV and on the HTML page they are escaped so that they cannot move the
// cursor, recolour the terminal, reorder what is shown or become a spreadsheet formula, while
// JSON keeps them exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool_runner.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_io/text.hpp"

namespace vessa_cli_test {
namespace {

using namespace std::string_literals;

// Kernel names that take over a terminal or a spreadsheet: a formula, C0 controls (clear screen,
// bell, backspace, vertical tab, form feed, NUL), C1 controls (CSI, OSC), a right-to-left
// override with an isolate and a line separator.
const std::string formula_kernel = "=cmd|' /C calc'!A0";
const std::string c0_kernel = "\x1b[2J\x07\x08\x0b\x0c\0end"s;
const std::string c1_kernel =
    "\xc2\x9b"
    "31m\xc2\x9d"
    "0;title\x07";
const std::string bidi_kernel =
    "abc\xe2\x80\xae"
    "fed\xe2\x81\xa6\xe2\x80\xa8";
// Operations that a spreadsheet reads as the start of a formula.
const std::vector<std::string> formula_operations = {"+SUM(A1)", "-5", "@x", "\tx", "\rx"};

// The first character of `text` that would act on a terminal, as safe_text shows it; empty when
// there is none. Line ends (LF, CRLF) are the output's own.
[[nodiscard]] std::string acting_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || (byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) continue;
    if (byte >= 0x20 && byte < 0x7F) continue;
    const std::size_t length = vessa_io::utf8_sequence_length(text, at);
    const std::string_view character = text.substr(at, length == 0 ? 1 : length);
    const std::string shown = vessa_io::safe_text(character);
    if (shown != character) return shown + " at byte " + std::to_string(at);
    at += character.size() - 1;
  }
  return {};
}

// A copy of the example report whose kernels, operations and metadata are hostile, stored under
// a hostile file name (a line break, a colour change, an override and a byte that is not
// UTF-8), and its calibration database.
struct HostileFixture {
  std::string directory = scratch_directory();
  std::string report = directory + "/r\n\x1b[31mred\xe2\x80\xae\xff.json";
  std::string database = directory + "/db\x1b]0;x\x07.json";
  // The report again, with a member the format does not define, named with a CSI.
  std::string unknown_member = directory + "/unknown\x1b[1m.json";

  HostileFixture() {
    auto read = vessa_io::read_report_file(example_report());
    auto profile = std::get<vessa_io::ReadReport>(std::move(read)).report;
    const std::string kernels[] = {formula_kernel, c0_kernel, c1_kernel, bidi_kernel};
    std::size_t kernel = 0;
    std::size_t operation = 0;
    for (auto& tile : profile.tiles) {
      for (auto& sample : tile.samples) {
        sample.step.operation = formula_operations[operation++ % formula_operations.size()];
        if (sample.step.kernel.empty()) continue;
        sample.step.kernel = kernels[kernel++ % std::size(kernels)];
        sample.step.metadata.push_back({"-key\xe2\x80\xae", "=1+1"});
      }
    }
    const std::string json = vessa_io::report_json(profile);
    write_file(report, json);
    write_file(unknown_member,
               "{\"\xc2\x9b"
               "31m\": 1," +
                   json.substr(1));
    const ToolRun run =
        run_tool({"calibrate", "--target", "t", "--build-id", "b", "-o", database, report});
    EXPECT_EQ(run.status, 0) << run.err;
  }
};

// The fields of CSV `text`, record by record, without the RFC 4180 quoting.
[[nodiscard]] std::vector<std::string> csv_fields(std::string_view text) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        fields.back() += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',' || c == '\n') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

TEST(HostileText, NeverActsOnTheTerminalTheSpreadsheetOrThePage) {
  const HostileFixture files;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool csv;
  };
  const Case cases[] = {
      {"query table", {"query", "--samples", "40", files.report}, false},
      {"query by operation as CSV",
       {"query", "--group-by", "operation", "--format", "csv", files.report},
       true},
      {"query by kernel as CSV", {"query", "--format", "csv", files.report}, true},
      {"query by metadata as CSV",
       {"query", "--group-by", "metadata", "--metadata-key", "-key\xe2\x80\xae", "--format", "csv",
        files.report},
       true},
      {"query columns as CSV",
       {"query", "--columns", "name,samples", "--format", "csv", files.report},
       true},
      {"samples table", {"samples", files.report}, false},
      {"samples as CSV", {"samples", "--format", "csv", files.report}, true},
      {"barriers and their latecomers' kernels", {"phases", files.report}, false},
      {"barriers as CSV", {"phases", "--format", "csv", files.report}, true},
      {"calibration table with hostile labels",
       {"calibrate", "--target",
        "\xc2\x9b"
        "31m",
        "--build-id", "\xe2\x80\xae", "--format", "table", files.report},
       false},
      {"a warning", {"query", files.unknown_member}, false},
      {"diff of reports", {"diff", files.report, files.report}, false},
      {"diff of reports as CSV", {"diff", "--format", "csv", files.report, files.report}, true},
      {"diff of databases", {"diff", files.database, files.database}, false},
      {"diff of databases as CSV",
       {"diff", "--format", "csv", files.database, files.database},
       true},
      {"HTML report", {"report", files.report}, false},
      {"HTML report of a query that is not UTF-8",
       {"report", "--operation", "+SUM\xff\x1b", files.report},
       false},
      {"a report that is not there", {"query", files.report + "\x1b[0m.gone"}, false},
      {"an output that cannot be written",
       {"query", "-o", files.directory + "/\x1b[31m\xc2\x9b/out.txt", files.report},
       false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(acting_character(run.out), "");
    EXPECT_EQ(acting_character(run.err), "");
    if (!test.csv) continue;
    ASSERT_EQ(run.status, 0) << run.err;
    // A text cell never starts a formula; a number may be negative.
    for (const auto& field : csv_fields(run.out)) {
      if (field.empty() || field.find_first_of("=+-@\t\r") != 0) continue;
      EXPECT_NE(field.find_first_not_of("-0123456789.e"), 0U) << field;
      EXPECT_EQ(field.find_first_not_of("-0123456789.e+"), std::string::npos) << field;
    }
  }
}

TEST(HostileText, IsShownEscapedAndKeptExactInJson) {
  const HostileFixture files;
  const ToolRun table = run_tool({"query", files.report});
  ASSERT_EQ(table.status, 0) << table.err;
  for (const char* shown :
       {"=cmd|' /C calc'!A0", "\\x1b[2J\\x07\\x08\\x0b\\x0c\\x00end",
        "\\u{009b}31m\\u{009d}0;title\\x07", "abc\\u{202e}fed\\u{2066}\\u{2028}"}) {
    EXPECT_NE(table.out.find(shown), std::string::npos) << shown << "\n" << table.out;
  }

  const ToolRun csv = run_tool({"query", "--group-by", "operation", "--format", "csv", "--sort-by",
                                "name", "--columns", "name", files.report});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "name\r\n'\\x09x\r\n'\\x0dx\r\n'+SUM(A1)\r\n'-5\r\n'@x\r\n");
  const ToolRun raw = run_tool({"query", "--group-by", "operation", "--format", "csv", "--sort-by",
                                "name", "--columns", "name", "--csv-raw", files.report});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, "name\r\n\tx\r\n\"\rx\"\r\n+SUM(A1)\r\n-5\r\n@x\r\n");

  // Every command with CSV writes the texts exactly with --csv-raw.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"query", files.report},
           {"samples", files.report},
           {"diff", files.report, files.report},
       }) {
    auto with_raw = arguments;
    with_raw.insert(with_raw.begin() + 1, {"--format", "csv", "--csv-raw"});
    const ToolRun run = run_tool(with_raw);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto fields = csv_fields(run.out);
    for (const auto& kernel : {formula_kernel, c0_kernel, c1_kernel, bidi_kernel}) {
      EXPECT_NE(std::ranges::find(fields, kernel), fields.end()) << arguments[0];
    }
  }

  // JSON holds every text as it is, with JSON's own escapes.
  const ToolRun json = run_tool({"query", "--format", "json", files.report});
  ASSERT_EQ(json.status, 0) << json.err;
  // Built by appending: g++ 12 warns about operator+ on these temporaries without cause.
  std::string c1_json = "\"";
  c1_json.append(c1_kernel, 0, c1_kernel.size() - 1).append("\\u0007\"");
  std::string bidi_json = "\"";
  bidi_json.append(bidi_kernel).append("\"");
  for (const std::string& exact :
       {"\"=cmd|' /C calc'!A0\""s, "\"\\u001b[2J\\u0007\\b\\u000b\\f\\u0000end\""s, c1_json,
        bidi_json}) {
    EXPECT_NE(json.out.find(exact), std::string::npos) << exact;
  }

  // The file name in the diff's heading and in an error.
  const ToolRun diff = run_tool({"diff", files.report, files.report});
  EXPECT_NE(diff.out.find("base " + files.directory + "/r\\x0a\\x1b[31mred\\u{202e}\\xff.json"),
            std::string::npos)
      << diff.out;
  const ToolRun missing = run_tool({"query", files.directory + "/\x1b[31m\xc2\x9b.json"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "vessa-profile: " + files.directory +
                             "/\\x1b[31m\\u{009b}.json: cannot open: No such file or directory\n");
}

}  // namespace
}  // namespace vessa_cli_test
