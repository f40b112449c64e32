// Text of a comparison between two runs or two builds: an aligned table that opens with a one-line
// summary and marks what moved, CSV with every figure of both sides, and JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table.hpp"
#include "table_format.hpp"
#include "vessa_io_private/comparison_terms.hpp"
#include "vessa_profile/compare.hpp"

namespace vessa_cli {

// The verdicts and the leading figure of a row are the ones the Python package shows.
using vessa_io::Verdict;

// One side of a comparison, as the output names it.
struct ComparedSide {
  // The file as the user named it.
  std::string file;
  std::uint64_t clock_hz = 0;
  // Labels of a calibration database; empty for a report.
  std::string target;
  std::string build_id;
};

// What the output says besides the rows: both sides, the threshold, and the verdicts over every
// row, before --limit cut them.
struct DiffHeading {
  ComparedSide base;
  ComparedSide current;
  double threshold_percent = 5.0;
  std::uint64_t row_count = 0;
  std::uint64_t slower = 0;
  std::uint64_t faster = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

// `heading` with its counts over every row of a comparison, judged by its threshold.
[[nodiscard]] DiffHeading count_verdicts(const vessa_profile::ReportComparison& comparison,
                                         DiffHeading heading);
[[nodiscard]] DiffHeading count_verdicts(const vessa_profile::DatabaseComparison& comparison,
                                         DiffHeading heading);

// How a comparison's table is shown: the table's style, and whether marked lines are coloured
// (red for slower, cyan for faster) for a terminal.
struct DiffStyle {
  TableStyle table;
  bool colour = false;
};

// The summary: the run as a whole (span and matched work; for databases, samples and
// measurements) on both sides, the verdicts, the sides and their clocks; then one row per compared
// row: its mark, name, samples, the leading figure on both sides with its change in cycles and
// percent, and the relative change of the other figures.
[[nodiscard]] std::string diff_table(const vessa_profile::ReportComparison& comparison,
                                     const DiffHeading& heading, const DiffStyle& style);
[[nodiscard]] std::string diff_table(const vessa_profile::DatabaseComparison& comparison,
                                     const DiffHeading& heading, const DiffStyle& style);

// One record per row with the verdict and, for every figure, both sides, the difference and the
// ratio; fields of a side that lacks the row, and ratios of a zero base, are empty. Names and
// dimensions are written in `texts` mode.
[[nodiscard]] std::string diff_csv(const vessa_profile::ReportComparison& comparison,
                                   const DiffHeading& heading, bool header,
                                   CsvText texts = CsvText::Spreadsheet);
[[nodiscard]] std::string diff_csv(const vessa_profile::DatabaseComparison& comparison,
                                   const DiffHeading& heading, bool header,
                                   CsvText texts = CsvText::Spreadsheet);

// The heading, and every row with both sides' records (null for a side that lacks it) and the
// changes of every figure.
[[nodiscard]] std::string diff_json(const vessa_profile::ReportComparison& comparison,
                                    const DiffHeading& heading);
[[nodiscard]] std::string diff_json(const vessa_profile::DatabaseComparison& comparison,
                                    const DiffHeading& heading);

// A row's name as messages show it: a group's name, or a measurement's kernel and dimensions,
// escaped for a terminal.
[[nodiscard]] std::string row_name(const vessa_profile::GroupComparison& row);
[[nodiscard]] std::string row_name(const vessa_profile::MeasurementComparison& row);

// Row `row` of `comparison`, which fails the regression gate, for standard error: its name, the
// leading figure on both sides, and its growth.
[[nodiscard]] std::string regression_line(const vessa_profile::ReportComparison& comparison,
                                          std::size_t row);
[[nodiscard]] std::string regression_line(const vessa_profile::DatabaseComparison& comparison,
                                          std::size_t row);

}  // namespace vessa_cli
