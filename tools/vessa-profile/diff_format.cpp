/*
 * Turns a finished comparison, of two reports or of two databases, into a table, CSV or JSON text
 * and returns it as a string. Each format is one template; what differs between the two kinds of
 * comparison is reached through overloads such as rows_of and label_cells, chosen by the
 * argument's type. count_verdicts has to run before the table or JSON is made, as both print the
 * counts stored in the heading. A row's verdict is worked out afresh where it is needed, from the
 * leading figure and the heading's threshold, so neither may change between counting and
 * formatting.
 */
#include "diff_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <vector>

#include "table_format.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/text.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_cli {

namespace {

using vessa_profile::DatabaseComparison;
using vessa_profile::FigureChange;
using vessa_profile::GroupComparison;
using vessa_profile::MeasurementComparison;
using vessa_profile::Presence;
using vessa_profile::ReportComparison;

// What the table shows of each kind of row: the label columns and the figures shown by their
// relative change only, the leading one left out; the leading figure is the comparison's.
struct TableShape {
  // Only a view: the labels it points to have to outlive the shape, which the constant arrays
  // below do.
  std::span<const TableColumn> labels;
  std::string_view row_noun_singular;
  std::string_view row_noun_plural;
};

constexpr TableColumn group_labels[] = {{"group", false}};
constexpr TableShape group_shape{group_labels, "group", "groups"};
// Candidates for the columns of relative changes. The leading figure may be listed here, as
// table_of skips it: led by work cycles, four of these five remain.
constexpr vessa_profile::GroupFigure group_others[] = {
    vessa_profile::GroupFigure::PhaseCycles, vessa_profile::GroupFigure::WorkCycles,
    vessa_profile::GroupFigure::P50Cycles, vessa_profile::GroupFigure::P95Cycles,
    vessa_profile::GroupFigure::MaximumCycles};

constexpr TableColumn key_labels[] = {{"kernel", false}, {"dimensions", false}};
constexpr TableShape key_shape{key_labels, "measurement", "measurements"};
// The same kind of list for measurements; here too table_of leaves out the leading figure.
constexpr vessa_profile::MeasurementFigure key_others[] = {
    vessa_profile::MeasurementFigure::MinimumCycles, vessa_profile::MeasurementFigure::MedianCycles,
    vessa_profile::MeasurementFigure::P95Cycles, vessa_profile::MeasurementFigure::MaximumCycles};

// Gives the templates one name for the rows of either comparison. The result is a reference into
// the comparison, valid as long as that is.
[[nodiscard]] const std::vector<GroupComparison>& rows_of(const ReportComparison& comparison) {
  return comparison.groups;
}
[[nodiscard]] const std::vector<MeasurementComparison>& rows_of(
    const DatabaseComparison& comparison) {
  return comparison.measurements;
}

// The argument only selects the overload; its value is not read.
[[nodiscard]] std::span<const vessa_profile::GroupFigure> other_figures(
    const ReportComparison& /*comparison*/) {
  return group_others;
}
[[nodiscard]] std::span<const vessa_profile::MeasurementFigure> other_figures(
    const DatabaseComparison& /*comparison*/) {
  return key_others;
}

// Has to return as many cells as group_labels has columns, or the cells after them would slip
// under the wrong headings.
[[nodiscard]] std::vector<std::string> label_cells(const GroupComparison& row) {
  return {cell(row.name)};
}

// Two cells, to match the two columns of key_labels.
[[nodiscard]] std::vector<std::string> label_cells(const MeasurementComparison& row) {
  return {cell(row.key.kernel), dimensions_cell(row.key.dimensions)};
}

// The samples a row stands on: the new side's, or the base's for a removed row.
[[nodiscard]] std::uint64_t shown_samples(const GroupComparison& row) {
  return row.presence == Presence::Removed ? row.sample_count.base : row.sample_count.current;
}

// The same rule as for groups: a removed measurement has only its base count to show.
[[nodiscard]] std::uint64_t shown_samples(const MeasurementComparison& row) {
  return row.presence == Presence::Removed ? row.samples.base : row.samples.current;
}

// Within has no mark, which lets table_of drop the column when no row has one. FromZero is marked,
// but it is neither coloured nor counted in the heading.
[[nodiscard]] std::string_view mark(Verdict verdict) {
  switch (verdict) {
    case Verdict::Within:
      return "";
    case Verdict::Slower:
      return "▲ slower";
    case Verdict::Faster:
      return "▼ faster";
    case Verdict::FromZero:
      return "from zero";
    case Verdict::Added:
      return "+ added";
    case Verdict::Removed:
      return "- removed";
  }
  // Reached only by a value that is none of the enumerators; it gives such a value no mark.
  return "";
}

// A difference with its sign, grouped: "+3,322", "-120", "0".
[[nodiscard]] std::string signed_grouped(std::int64_t difference) {
  // With zero out of the way, what is not positive below is negative.
  if (difference == 0) return "0";
  // In unsigned arithmetic, so that the most negative value has a magnitude too.
  const auto bits = static_cast<std::uint64_t>(difference);
  // Subtracting from zero wraps around to the magnitude: -120 is held as 2^64 - 120, and 0 minus
  // that is 120. The most negative value gives 2^63, which a signed negation could not hold.
  return difference > 0 ? fmt::format("+{}", grouped(bits)) : fmt::format("-{}", grouped(0 - bits));
}

// The relative change in percent with its sign, "+20.0%"; "-" when there is no ratio.
[[nodiscard]] std::string percent_cell(const FigureChange& change) {
  if (!change.ratio) return "-";
  // Only an exact zero goes without a sign. A change from 100000 to 100001 rounds to "+0.0%" and
  // so stays distinct from no change.
  if (change.difference == 0) return "0.0%";
  // The ratio is new to base: 100 to 120 gives 1.2, and (1.2 - 1) * 100 prints as "+20.0%".
  return fmt::format("{:+.1f}%", (*change.ratio - 1.0) * 100.0);
}

[[nodiscard]] std::string side_description(std::string_view role, const ComparedSide& side) {
  std::string out =
      fmt::format("{} {}", role, vessa_io::safe_text(vessa_io::message_name(side.file)));
  // One of the two being set is enough to show both; with neither, the parenthesis is left out.
  if (!side.target.empty() || !side.build_id.empty()) {
    out += fmt::format(" (target {}, build {})", vessa_io::quoted(side.target),
                       vessa_io::quoted(side.build_id));
  }
  return out + fmt::format(" at {} Hz", grouped(side.clock_hz));
}

// "a -> b unit (+d, +p%)": how a figure moved; `unit` may be empty.
[[nodiscard]] std::string movement(const FigureChange& change, std::string_view unit = {}) {
  // From 100 to 120 with the unit cycles this gives "100 -> 120 cycles (+20, +20.0%)". The space
  // before the unit is added only when there is one.
  return fmt::format("{} -> {}{}{} ({}, {})", grouped(change.base), grouped(change.current),
                     unit.empty() ? "" : " ", unit, signed_grouped(change.difference),
                     percent_cell(change));
}

// The first line of the summary: the run as a whole.
[[nodiscard]] std::string whole_line(const ReportComparison& comparison) {
  return fmt::format("run: span {}; matched work {}\n", movement(comparison.span_cycles, "cycles"),
                     movement(comparison.work_cycles, "tile cycles"));
}
[[nodiscard]] std::string whole_line(const DatabaseComparison& comparison) {
  return fmt::format("databases: {}; {}\n", movement(comparison.samples, "samples"),
                     movement(comparison.measurement_count, "measurements"));
}

// Writes the summary above the table. The counts come from the heading, not from the rows at hand,
// so they can cover more rows than the table shows; shown is the number of rows it has.
template <typename Comparison>
[[nodiscard]] std::string heading_lines(const Comparison& comparison, const DiffHeading& heading,
                                        const TableShape& shape, std::size_t shown) {
  std::string out = whole_line(comparison);
  out += fmt::format("{} slower by more than {} %, {} faster, {} added, {} removed\n",
                     counted(heading.slower, shape.row_noun_singular, shape.row_noun_plural),
                     heading.threshold_percent, grouped(heading.faster), grouped(heading.added),
                     grouped(heading.removed));
  out += fmt::format("{}, {}\n", side_description("base", heading.base),
                     side_description("new", heading.current));
  if (heading.base.clock_hz != heading.current.clock_hz) {
    out += "the clocks differ: cycles are compared as they are, not converted to time\n";
  }
  out += fmt::format("{} compared by {}",
                     counted(heading.row_count, shape.row_noun_singular, shape.row_noun_plural),
                     vessa_io::leading_entry(comparison).words);
  // Appears only if rows were dropped after counting: with 50 counted and 10 left, the line ends
  // in ", the first 10 shown".
  if (shown < heading.row_count) out += fmt::format(", the first {} shown", grouped(shown));
  return out + "\n\n";
}

// Builds the column list and, in the same order, the cells of each row, then lays them out. A
// column added in one place needs its cell at the same position in the other.
template <typename Comparison>
[[nodiscard]] std::string table_of(const Comparison& comparison, const DiffHeading& heading,
                                   const DiffStyle& style, const TableShape& shape) {
  const auto& rows = rows_of(comparison);
  using Row = std::ranges::range_value_t<decltype(rows)>;
  const auto leading = comparison.leading;
  // The empty row serves only to pick the list of figures for this kind of row.
  const auto& figures = vessa_io::figures_of(Row{});
  // The column of marks has to stay first, since the step that removes it erases the first entry.
  std::vector<TableColumn> columns{{"", false}};
  columns.insert(columns.end(), shape.labels.begin(), shape.labels.end());
  const std::string_view words = vessa_io::figure_entry(figures, leading).words;
  const std::string base_header = fmt::format("base {}", words);
  const std::string new_header = fmt::format("new {}", words);
  // On a narrow line the other figures go first, the relative change last.
  columns.push_back({"samples", true, 0});
  columns.push_back({base_header, true});
  columns.push_back({new_header, true});
  columns.push_back({"change", true});
  columns.push_back({"change %", true, 2});
  // The other figures by their relative change; the leading one is shown in full already.
  std::vector<std::ranges::range_value_t<decltype(other_figures(comparison))>> others;
  for (const auto figure : other_figures(comparison)) {
    // others and columns grow together, so the loop over others below yields one cell for each of
    // these columns, in the same order.
    if (figure == leading) continue;
    others.push_back(figure);
    columns.push_back({vessa_io::figure_entry(figures, figure).short_heading, true, 0});
  }

  std::vector<std::vector<std::string>> cells;
  std::vector<Verdict> verdicts;
  cells.reserve(rows.size());
  verdicts.reserve(rows.size());
  for (const Row& row : rows) {
    const FigureChange& lead = vessa_profile::change_of(row, leading);
    // Judged by the leading figure alone; the other figures do not affect the mark or the colour.
    const Verdict row_verdict = vessa_io::verdict_of(row, leading, heading.threshold_percent);
    verdicts.push_back(row_verdict);
    auto& line = cells.emplace_back();
    line.emplace_back(mark(row_verdict));
    for (auto& label : label_cells(row)) line.push_back(std::move(label));
    // A change needs both sides, so an added or removed row shows "-" in the columns of change.
    const bool matched = row.presence == Presence::Both;
    line.push_back(grouped(shown_samples(row)));
    // A dash rather than a number tells a missing side from a figure that is really zero.
    line.push_back(row.presence == Presence::Added ? "-" : grouped(lead.base));
    line.push_back(row.presence == Presence::Removed ? "-" : grouped(lead.current));
    line.push_back(matched ? signed_grouped(lead.difference) : "-");
    line.push_back(matched ? percent_cell(lead) : "-");
    for (const auto other : others) {
      line.push_back(matched ? percent_cell(vessa_profile::change_of(row, other)) : "-");
    }
  }

  // Without a mark on any row, the marks' column goes.
  if (std::ranges::all_of(verdicts, [](Verdict v) { return v == Verdict::Within; })) {
    // Headings and lines lose their first entry together, which keeps the cells under their
    // columns. A comparison without rows comes here too, as all_of holds for an empty list.
    columns.erase(columns.begin());
    for (auto& line : cells) line.erase(line.begin());
  }
  // Switching the header off drops the summary as well as the column headings, leaving only the
  // rows.
  std::string out =
      style.table.header
          ? wrap_to_width(heading_lines(comparison, heading, shape, rows.size()), style.table.width)
          : "";
  TableLayout layout(columns, style.table);
  // All the lines have to be measured before fit settles the layout, and both come before any text
  // is appended.
  for (const auto& line : cells) layout.measure(line);
  layout.fit();
  if (style.table.header) layout.append_header(out);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Marks where this line begins, so that the colour can be put in front of it afterwards.
    const std::size_t start = out.size();
    layout.append_line(out, cells[i]);
    const bool slower = verdicts[i] == Verdict::Slower;
    if (!style.colour || (!slower && verdicts[i] != Verdict::Faster)) continue;
    // The whole line in red (slower) or cyan (faster), which stay apart in the common forms of
    // colour blindness; the mark says the same without colour.
    out.insert(start, slower ? "\x1b[31m" : "\x1b[36m");
    // The reset goes before the line's last character, its newline, so the colour ends with the
    // line. Both codes are inserted after the layout is done and therefore take no part in the
    // widths.
    out.insert(out.size() - 1, "\x1b[0m");
  }
  return out;
}

// The label fields of a CSV record.
[[nodiscard]] std::vector<std::string> csv_labels(const GroupComparison& row,
                                                  const std::set<std::string>& /*unused*/,
                                                  CsvText texts) {
  return {csv_text(row.name, texts)};
}

// Writes one field per dimension name, in the order of the set, and an empty one where the row
// lacks it, so records keep the same number of fields. With the names block and size, a row that
// has only size 64 gives its kernel, an empty field and 64.
[[nodiscard]] std::vector<std::string> csv_labels(const MeasurementComparison& row,
                                                  const std::set<std::string>& dimension_names,
                                                  CsvText texts) {
  std::vector<std::string> fields{csv_text(row.key.kernel, texts)};
  for (const auto& name : dimension_names) {
    const auto found = row.key.dimensions.find(name);
    fields.push_back(found == row.key.dimensions.end() ? std::string()
                                                       : csv_text(found->second, texts));
  }
  return fields;
}

// An absent ratio becomes an empty field, and a present one is not rounded as in the table.
[[nodiscard]] std::string ratio_text(const FigureChange& change) {
  return change.ratio ? fmt::format("{}", *change.ratio) : std::string();
}

// Header and records are put together separately and must list their fields in the same order:
// labels, dimensions, presence, verdict, then four fields per figure. label_names is taken by
// value because the header is built onto it.
template <typename Comparison>
[[nodiscard]] std::string csv_of(const Comparison& comparison, const DiffHeading& heading,
                                 bool header, CsvText texts, std::vector<std::string> label_names,
                                 const std::set<std::string>& dimension_names) {
  const auto& rows = rows_of(comparison);
  using Row = std::ranges::range_value_t<decltype(rows)>;
  std::string out;
  if (header) {
    // Dimension names come from the data, so they go through csv_text just as the values do.
    for (const auto& name : dimension_names) label_names.push_back(csv_text(name, texts));
    label_names.emplace_back("presence");
    label_names.emplace_back("verdict");
    for (const auto& figure : vessa_io::figures_of(Row{})) {
      for (const std::string_view part : {"base", "new", "difference", "ratio"}) {
        // A figure named f gives the columns f_base, f_new, f_difference and f_ratio, the order in
        // which the records fill them.
        label_names.push_back(fmt::format("{}_{}", figure.name, part));
      }
    }
    csv_record(out, label_names);
  }
  for (const Row& row : rows) {
    auto fields = csv_labels(row, dimension_names, texts);
    fields.emplace_back(vessa_profile::presence_name(row.presence));
    fields.emplace_back(vessa_io::verdict_name(
        vessa_io::verdict_of(row, comparison.leading, heading.threshold_percent)));
    // Unlike the table, the record holds every figure of the list, the leading one included, and
    // also for added and removed rows; presence tells these apart.
    for (const auto& figure : vessa_io::figures_of(row)) {
      const FigureChange& change = row.*figure.change;
      fields.push_back(fmt::format("{}", change.base));
      fields.push_back(fmt::format("{}", change.current));
      fields.push_back(fmt::format("{}", change.difference));
      fields.push_back(ratio_text(change));
    }
    csv_record(out, fields);
  }
  return out;
}

void side_json(fmt::memory_buffer& out, const ComparedSide& side) {
  out.append(std::string_view(R"({"file": )"));
  vessa_io::append_json_string(out, vessa_io::message_name(side.file));
  // The same condition as in side_description: both members are written if either is set, and
  // otherwise both are absent.
  if (!side.target.empty() || !side.build_id.empty()) {
    out.append(std::string_view(R"(, "target": )"));
    vessa_io::append_json_string(out, side.target);
    out.append(std::string_view(R"(, "build_id": )"));
    vessa_io::append_json_string(out, side.build_id);
  }
  // In a format string a doubled brace prints one, so this ends with the number and the brace that
  // closes the side's object.
  fmt::format_to(std::back_inserter(out), R"(, "clock_hz": {}}})", side.clock_hz);
}

// A side that the row lacks is written as null, so the member is present in each row.
void record_json(fmt::memory_buffer& out, const std::optional<vessa_profile::GroupSummary>& group) {
  if (group) {
    vessa_io::append_group_json(out, *group);
  } else {
    out.append(std::string_view("null"));
  }
}

void record_json(fmt::memory_buffer& out,
                 const std::optional<vessa_profile::CalibrationMeasurement>& measurement) {
  if (measurement) {
    vessa_io::append_measurement_json(out, *measurement);
  } else {
    out.append(std::string_view("null"));
  }
}

// Opens the row's object and leaves it open; json_of adds the other members and closes it.
void label_json(fmt::memory_buffer& out, const GroupComparison& row) {
  out.append(std::string_view(R"({"name": )"));
  vessa_io::append_json_string(out, row.name);
}

// Opens the row's object as the overload for groups does, but identifies it by a key instead of a
// name.
void label_json(fmt::memory_buffer& out, const MeasurementComparison& row) {
  out.append(std::string_view(R"({"key": )"));
  vessa_io::append_key_json(out, row.key);
}

// `"name": {"base": ..., "new": ..., "difference": ..., "ratio": ...}`, the ratio null for a
// zero base.
void change_json(fmt::memory_buffer& out, std::string_view name, const FigureChange& change) {
  // Writes one member without a comma; separators are the caller's task. The name is not escaped,
  // so it must not contain quotes or backslashes.
  fmt::format_to(std::back_inserter(out),
                 R"("{}": {{"base": {}, "new": {}, "difference": {}, "ratio": {}}})", name,
                 change.base, change.current, change.difference,
                 change.ratio ? fmt::format("{}", *change.ratio) : "null");
}

// Writes the members only; json_of supplies the braces around them.
void totals_json(fmt::memory_buffer& out, const ReportComparison& comparison) {
  change_json(out, "span_cycles", comparison.span_cycles);
  out.append(std::string_view(", "));
  change_json(out, "work_cycles", comparison.work_cycles);
}

void totals_json(fmt::memory_buffer& out, const DatabaseComparison& comparison) {
  change_json(out, "samples", comparison.samples);
  out.append(std::string_view(", "));
  change_json(out, "measurement_count", comparison.measurement_count);
}

// Writes the document piece by piece into one buffer, so the order of the calls is the order of
// the members. list_name becomes the key of the list of rows.
template <typename Comparison>
[[nodiscard]] std::string json_of(const Comparison& comparison, const DiffHeading& heading,
                                  std::string_view list_name) {
  const auto& rows = rows_of(comparison);
  using Row = std::ranges::range_value_t<decltype(rows)>;
  fmt::memory_buffer out;
  out.append(std::string_view("{\n  \"base\": "));
  side_json(out, heading.base);
  out.append(std::string_view(",\n  \"new\": "));
  side_json(out, heading.current);
  out.append(std::string_view(",\n  \"totals\": {"));
  totals_json(out, comparison);
  // The doubled brace at the start closes the totals object. row_count is the heading's number and
  // may exceed the length of the list if rows were cut after counting.
  fmt::format_to(std::back_inserter(out),
                 "}},\n  \"leading\": \"{}\",\n  \"threshold_percent\": {},\n  \"row_count\": {},\n"
                 "  \"slower\": {},\n  \"faster\": {},\n  \"added\": {},\n  \"removed\": {},\n"
                 "  \"{}\": [",
                 vessa_io::leading_entry(comparison).name, heading.threshold_percent,
                 heading.row_count, heading.slower, heading.faster, heading.added, heading.removed,
                 list_name);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The comma goes before each row but the first, so none is left after the last.
    out.append(std::string_view(i == 0 ? "\n    " : ",\n    "));
    label_json(out, row);
    fmt::format_to(std::back_inserter(out), R"(, "presence": "{}", "verdict": "{}", "base": )",
                   vessa_profile::presence_name(row.presence),
                   vessa_io::verdict_name(
                       vessa_io::verdict_of(row, comparison.leading, heading.threshold_percent)));
    record_json(out, row.base);
    out.append(std::string_view(R"(, "new": )"));
    record_json(out, row.current);
    out.append(std::string_view(R"(, "changes": {)"));
    bool first = true;
    for (const auto& figure : vessa_io::figures_of(row)) {
      if (!first) out.append(std::string_view(", "));
      change_json(out, figure.name, row.*figure.change);
      first = false;
    }
    // Plain text this time, not a format string: the two braces close the changes and the row that
    // label_json opened.
    out.append(std::string_view("}}"));
  }
  // Without rows the bracket closes at once, giving an empty list on one line.
  out.append(std::string_view(rows.empty() ? "]\n}\n" : "\n  ]\n}\n"));
  return fmt::to_string(out);
}

// Needs threshold_percent to be set already, as the verdicts depend on it. The counts are reset
// first, so a heading that was counted before can be passed again.
template <typename Comparison>
void count_into(DiffHeading& heading, const Comparison& comparison) {
  const auto& rows = rows_of(comparison);
  heading.row_count = rows.size();
  heading.slower = heading.faster = heading.added = heading.removed = 0;
  for (const auto& row : rows) {
    switch (vessa_io::verdict_of(row, comparison.leading, heading.threshold_percent)) {
      case Verdict::Slower:
        ++heading.slower;
        break;
      case Verdict::Faster:
        ++heading.faster;
        break;
      case Verdict::Added:
        ++heading.added;
        break;
      case Verdict::Removed:
        ++heading.removed;
        break;
      case Verdict::Within:
      // These two are in row_count but in none of the four counts, so the counts need not add up
      // to it: 10 rows with 2 slower and 1 added leave 7 that are faster, removed, within or from
      // zero.
      case Verdict::FromZero:
        break;
    }
  }
}

// "name: figure a -> b (+d, +p%)", the figure the comparison's leading one.
template <typename Comparison, typename Row>
[[nodiscard]] std::string growth_line(const Comparison& comparison, const Row& row) {
  // No unit is passed, since the figure's words already stand before the numbers.
  return fmt::format("{}: {} {}", row_name(row), vessa_io::leading_entry(comparison).words,
                     movement(vessa_profile::change_of(row, comparison.leading)));
}

}  // namespace

// Works on a copy of the heading and returns it with the counts filled in; the caller's own
// heading is unchanged unless the result is assigned to it. To count rows that a limit will drop,
// call this before they are cut.
DiffHeading count_verdicts(const ReportComparison& comparison, DiffHeading heading) {
  count_into(heading, comparison);
  return heading;
}

DiffHeading count_verdicts(const DatabaseComparison& comparison, DiffHeading heading) {
  count_into(heading, comparison);
  return heading;
}

std::string diff_table(const ReportComparison& comparison, const DiffHeading& heading,
                       const DiffStyle& style) {
  return table_of(comparison, heading, style, group_shape);
}

std::string diff_table(const DatabaseComparison& comparison, const DiffHeading& heading,
                       const DiffStyle& style) {
  return table_of(comparison, heading, style, key_shape);
}

std::string diff_csv(const ReportComparison& comparison, const DiffHeading& heading, bool header,
                     CsvText texts) {
  // Groups have no dimensions, so the empty set adds no columns.
  return csv_of(comparison, heading, header, texts, {"name"}, {});
}

std::string diff_csv(const DatabaseComparison& comparison, const DiffHeading& heading, bool header,
                     CsvText texts) {
  // One column per dimension name that any row has, in name order, as query CSV does.
  std::set<std::string> dimension_names;
  // The set drops repeats and sorts: rows with the dimensions {b} and {a, b} give the columns a
  // and b. The names come from the rows still present, so cutting rows first can remove columns.
  for (const auto& row : comparison.measurements) {
    for (const auto& entry : row.key.dimensions) dimension_names.insert(entry.first);
  }
  return csv_of(comparison, heading, header, texts, {"kernel"}, dimension_names);
}

std::string diff_json(const ReportComparison& comparison, const DiffHeading& heading) {
  return json_of(comparison, heading, "groups");
}

std::string diff_json(const DatabaseComparison& comparison, const DiffHeading& heading) {
  return json_of(comparison, heading, "measurements");
}

std::string row_name(const GroupComparison& row) { return cell(row.name); }

// A measurement without dimensions is named by its kernel alone, which avoids a trailing space.
std::string row_name(const MeasurementComparison& row) {
  return row.key.dimensions.empty()
             ? cell(row.key.kernel)
             : fmt::format("{} {}", cell(row.key.kernel), dimensions_cell(row.key.dimensions));
}

// row is an index into the groups in their present order. It is not checked, so it has to be below
// their number.
std::string regression_line(const ReportComparison& comparison, std::size_t row) {
  return growth_line(comparison, comparison.groups[row]);
}

// The index counts in the list of measurements and has to be within it, as for groups.
std::string regression_line(const DatabaseComparison& comparison, std::size_t row) {
  return growth_line(comparison, comparison.measurements[row]);
}

}  // namespace vessa_cli
