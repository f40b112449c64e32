// Text for people and spreadsheets: aligned tables of a query's answer and of a calibration
// database, and the groups of a query's answer as CSV.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table.hpp"
#include "vessa_io_private/query_answer.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_cli {

// A query's answer as the tool shows it: the groups in the tool's order and cut to its limit,
// with the figures of every group before the cut.
using vessa_io::QueryAnswer;

// The columns of a query's groups.
enum class GroupColumn : std::uint8_t {
  Name,
  Samples,
  Tiles,
  Phases,
  PhaseCycles,
  PhaseMs,
  WorkCycles,
  Share,
  ActiveTiles,
  MeanCycles,
  P50,
  P95,
  Max,
  FirstOffset,
  LastOffset,
};

// A column's name on the command line (--columns), in the table's header and in CSV.
struct GroupColumnName {
  std::string_view option;
  std::string_view header;
  std::string_view csv;
  GroupColumn column;
};

// Every group column, in the order of the full table.
[[nodiscard]] std::span<const GroupColumnName> group_column_names();

// The columns a table shows unless --columns says otherwise; they fit 120 columns on reports of
// accelerator scale.
[[nodiscard]] std::vector<GroupColumn> default_group_columns();

// A summary line, the groups in `columns` and, when the query listed samples, the listed
// samples. Counts are written with thousands separators ("1,234,567").
[[nodiscard]] std::string query_table(const QueryAnswer& answer,
                                      std::span<const GroupColumn> columns,
                                      const TableStyle& style);

// How CSV writes the texts that come from a report or a database (names, dimension keys and
// values, metadata): made harmless for a spreadsheet, or exactly as they are for a program that
// reads the CSV. Numbers are written as they are either way.
enum class CsvText : std::uint8_t {
  // A text that a spreadsheet would take for a formula (it begins with '=', '+', '-', '@', a tab
  // or a carriage return) gets a leading "'", and then it is escaped as vessa_io::safe_text
  // escapes it.
  Spreadsheet,
  Raw,
};

// `text` as a CSV field in `mode`, before csv_record quotes it.
[[nodiscard]] std::string csv_text(std::string_view text, CsvText mode);

// The groups, one record per group after a header record (unless `header` is false). Without
// `columns`: the name, one column per dimension key that any group has (in key order), then
// every statistic but the share. RFC 4180: CRLF line ends, fields with a comma, quote or line
// break quoted, quotes doubled; texts written in `texts` mode.
[[nodiscard]] std::string query_csv(const QueryAnswer& answer, std::span<const GroupColumn> columns,
                                    bool header, CsvText texts = CsvText::Spreadsheet);

// A group's figure in `column` as the table shows it: counts grouped, shares and times rounded.
[[nodiscard]] std::string group_cell(const vessa_profile::GroupSummary& group, GroupColumn column,
                                     std::uint64_t matched_work_cycles);

// The header of a group column in tables.
[[nodiscard]] std::string_view group_column_header(GroupColumn column);

// The columns of a query's listed samples, and one sample's cells in them.
inline constexpr TableColumn listed_sample_columns[] = {
    {"tile", true},    {"offset", true},     {"cycles", true},
    {"phase", true},   {"epoch", true},      {"kind", false},
    {"kernel", false}, {"operation", false}, {"metadata", false, 0},
};
[[nodiscard]] std::vector<std::string> listed_sample_cells(
    const vessa_profile::SampleRecord& sample);

// A summary line and one aligned row per measurement.
[[nodiscard]] std::string calibration_table(const vessa_profile::CalibrationDatabase& database,
                                            const TableStyle& style);

// Dimension entries as one cell, "name=value name=value"; "-" when there is none.
[[nodiscard]] std::string dimensions_cell(const std::map<std::string, std::string>& dimensions);

// `value` in decimal with a comma between groups of three digits: 1234567 gives "1,234,567".
[[nodiscard]] std::string grouped(std::uint64_t value);

// "1 sample", "2 samples": `count` grouped, and the noun in the plural unless it is 1.
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view singular,
                                  std::string_view plural);

// A text as a table cell: escaped as vessa_io::safe_text escapes it, so that a name can neither
// break the layout nor act on the terminal; an empty text shown as "-".
[[nodiscard]] std::string cell(std::string_view text);

// Appends one CSV record: fields quoted when they hold a comma, a quote or a line break.
void csv_record(std::string& out, std::span<const std::string> fields);

}  // namespace vessa_cli
