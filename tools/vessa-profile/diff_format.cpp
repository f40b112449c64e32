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

// What the table shows of each kind of row: the label columns, the leading figure and the
// figures shown by their relative change only.
struct TableShape {
  std::span<const TableColumn> labels;
  std::string_view leading;
  std::span<const std::string_view> others;
  std::string_view row_noun_singular;
  std::string_view row_noun_plural;
};

constexpr TableColumn group_labels[] = {{"group", false}};
constexpr std::string_view group_others[] = {"work %", "p50 %", "p95 %", "max %"};
constexpr TableShape group_shape{group_labels, "phase cycles", group_others, "group", "groups"};

constexpr TableColumn key_labels[] = {{"kernel", false}, {"dimensions", false}};
constexpr std::string_view key_others[] = {"min %", "p95 %", "max %"};
constexpr TableShape key_shape{key_labels, "median cycles", key_others, "measurement",
                               "measurements"};

// The figures the table shows by their relative change, in the shape's order.
[[nodiscard]] std::array<const FigureChange*, 4> others(const GroupComparison& row) {
  return {&row.work_cycles, &row.p50_cycles, &row.p95_cycles, &row.maximum_cycles};
}

[[nodiscard]] std::array<const FigureChange*, 3> others(const MeasurementComparison& row) {
  return {&row.minimum_cycles, &row.p95_cycles, &row.maximum_cycles};
}

[[nodiscard]] std::vector<std::string> label_cells(const GroupComparison& row) {
  return {cell(row.name)};
}

[[nodiscard]] std::vector<std::string> label_cells(const MeasurementComparison& row) {
  return {cell(row.key.kernel), dimensions_cell(row.key.dimensions)};
}

// The samples a row stands on: the new side's, or the base's for a removed row.
[[nodiscard]] std::uint64_t shown_samples(const GroupComparison& row) {
  return row.presence == Presence::Removed ? row.sample_count.base : row.sample_count.current;
}

[[nodiscard]] std::uint64_t shown_samples(const MeasurementComparison& row) {
  return row.presence == Presence::Removed ? row.samples.base : row.samples.current;
}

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
  return "";
}

// A difference with its sign, grouped: "+3,322", "-120", "0".
[[nodiscard]] std::string signed_grouped(std::int64_t difference) {
  if (difference == 0) return "0";
  // In unsigned arithmetic, so that the most negative value has a magnitude too.
  const auto bits = static_cast<std::uint64_t>(difference);
  return difference > 0 ? fmt::format("+{}", grouped(bits)) : fmt::format("-{}", grouped(0 - bits));
}

// The relative change in percent with its sign, "+20.0%"; "-" when there is no ratio.
[[nodiscard]] std::string percent_cell(const FigureChange& change) {
  if (!change.ratio) return "-";
  if (change.difference == 0) return "0.0%";
  return fmt::format("{:+.1f}%", (*change.ratio - 1.0) * 100.0);
}

[[nodiscard]] std::string side_description(std::string_view role, const ComparedSide& side) {
  std::string out =
      fmt::format("{} {}", role, vessa_io::safe_text(vessa_io::message_name(side.file)));
  if (!side.target.empty() || !side.build_id.empty()) {
    out += fmt::format(" (target {}, build {})", vessa_io::quoted(side.target),
                       vessa_io::quoted(side.build_id));
  }
  return out + fmt::format(" at {} Hz", grouped(side.clock_hz));
}

[[nodiscard]] std::string heading_lines(const DiffHeading& heading, const TableShape& shape,
                                        std::size_t shown) {
  std::string out =
      fmt::format("{} slower by more than {} %, {} faster, {} added, {} removed\n",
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
                     shape.leading);
  if (shown < heading.row_count) out += fmt::format(", the first {} shown", grouped(shown));
  return out + "\n\n";
}

template <typename Row>
[[nodiscard]] std::string table_of(std::span<const Row> rows, const DiffHeading& heading,
                                   const DiffStyle& style, const TableShape& shape) {
  std::vector<TableColumn> columns{{"", false}};
  columns.insert(columns.end(), shape.labels.begin(), shape.labels.end());
  const std::string base_header = fmt::format("base {}", shape.leading);
  const std::string new_header = fmt::format("new {}", shape.leading);
  columns.push_back({"samples", true});
  columns.push_back({base_header, true});
  columns.push_back({new_header, true});
  columns.push_back({"change", true});
  columns.push_back({"change %", true});
  for (const auto header : shape.others) columns.push_back({header, true});

  std::vector<std::vector<std::string>> cells;
  std::vector<Verdict> verdicts;
  cells.reserve(rows.size());
  verdicts.reserve(rows.size());
  for (const Row& row : rows) {
    const FigureChange& lead = vessa_io::leading(row);
    const Verdict row_verdict = vessa_io::verdict_of(row, heading.threshold_percent);
    verdicts.push_back(row_verdict);
    auto& line = cells.emplace_back();
    line.emplace_back(mark(row_verdict));
    for (auto& label : label_cells(row)) line.push_back(std::move(label));
    const bool matched = row.presence == Presence::Both;
    line.push_back(grouped(shown_samples(row)));
    line.push_back(row.presence == Presence::Added ? "-" : grouped(lead.base));
    line.push_back(row.presence == Presence::Removed ? "-" : grouped(lead.current));
    line.push_back(matched ? signed_grouped(lead.difference) : "-");
    line.push_back(matched ? percent_cell(lead) : "-");
    for (const FigureChange* other : others(row)) {
      line.push_back(matched ? percent_cell(*other) : "-");
    }
  }

  // Without a mark on any row, the marks' column goes.
  if (std::ranges::all_of(verdicts, [](Verdict v) { return v == Verdict::Within; })) {
    columns.erase(columns.begin());
    for (auto& line : cells) line.erase(line.begin());
  }
  std::string out = style.table.header ? heading_lines(heading, shape, rows.size()) : "";
  TableLayout layout(columns, style.table.header);
  for (const auto& line : cells) layout.measure(line);
  layout.fit(style.table.width);
  if (style.table.header) layout.append_header(out);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t start = out.size();
    layout.append_line(out, cells[i]);
    const bool slower = verdicts[i] == Verdict::Slower;
    if (!style.colour || (!slower && verdicts[i] != Verdict::Faster)) continue;
    // The whole line in red (slower) or cyan (faster), which stay apart in the common forms of
    // colour blindness; the mark says the same without colour.
    out.insert(start, slower ? "\x1b[31m" : "\x1b[36m");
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

[[nodiscard]] std::string ratio_text(const FigureChange& change) {
  return change.ratio ? fmt::format("{}", *change.ratio) : std::string();
}

template <typename Row>
[[nodiscard]] std::string csv_of(std::span<const Row> rows, const DiffHeading& heading, bool header,
                                 CsvText texts, std::vector<std::string> label_names,
                                 const std::set<std::string>& dimension_names) {
  std::string out;
  if (header) {
    for (const auto& name : dimension_names) label_names.push_back(csv_text(name, texts));
    label_names.emplace_back("presence");
    label_names.emplace_back("verdict");
    for (const auto& figure : vessa_io::figures_of(Row{})) {
      for (const std::string_view part : {"base", "new", "difference", "ratio"}) {
        label_names.push_back(fmt::format("{}_{}", figure.name, part));
      }
    }
    csv_record(out, label_names);
  }
  for (const Row& row : rows) {
    auto fields = csv_labels(row, dimension_names, texts);
    fields.emplace_back(vessa_profile::presence_name(row.presence));
    fields.emplace_back(
        vessa_io::verdict_name(vessa_io::verdict_of(row, heading.threshold_percent)));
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
  if (!side.target.empty() || !side.build_id.empty()) {
    out.append(std::string_view(R"(, "target": )"));
    vessa_io::append_json_string(out, side.target);
    out.append(std::string_view(R"(, "build_id": )"));
    vessa_io::append_json_string(out, side.build_id);
  }
  fmt::format_to(std::back_inserter(out), R"(, "clock_hz": {}}})", side.clock_hz);
}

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

void label_json(fmt::memory_buffer& out, const GroupComparison& row) {
  out.append(std::string_view(R"({"name": )"));
  vessa_io::append_json_string(out, row.name);
}

void label_json(fmt::memory_buffer& out, const MeasurementComparison& row) {
  out.append(std::string_view(R"({"key": )"));
  vessa_io::append_key_json(out, row.key);
}

template <typename Row>
[[nodiscard]] std::string json_of(std::span<const Row> rows, const DiffHeading& heading,
                                  std::string_view list_name) {
  fmt::memory_buffer out;
  out.append(std::string_view("{\n  \"base\": "));
  side_json(out, heading.base);
  out.append(std::string_view(",\n  \"new\": "));
  side_json(out, heading.current);
  fmt::format_to(std::back_inserter(out),
                 ",\n  \"threshold_percent\": {},\n  \"row_count\": {},\n  \"slower\": {},\n"
                 "  \"faster\": {},\n  \"added\": {},\n  \"removed\": {},\n  \"{}\": [",
                 heading.threshold_percent, heading.row_count, heading.slower, heading.faster,
                 heading.added, heading.removed, list_name);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    out.append(std::string_view(i == 0 ? "\n    " : ",\n    "));
    label_json(out, row);
    fmt::format_to(std::back_inserter(out), R"(, "presence": "{}", "verdict": "{}", "base": )",
                   vessa_profile::presence_name(row.presence),
                   vessa_io::verdict_name(vessa_io::verdict_of(row, heading.threshold_percent)));
    record_json(out, row.base);
    out.append(std::string_view(R"(, "new": )"));
    record_json(out, row.current);
    out.append(std::string_view(R"(, "changes": {)"));
    bool first = true;
    for (const auto& figure : vessa_io::figures_of(row)) {
      const FigureChange& change = row.*figure.change;
      fmt::format_to(std::back_inserter(out),
                     R"({}"{}": {{"base": {}, "new": {}, "difference": {}, "ratio": {}}})",
                     first ? "" : ", ", figure.name, change.base, change.current, change.difference,
                     change.ratio ? fmt::format("{}", *change.ratio) : "null");
      first = false;
    }
    out.append(std::string_view("}}"));
  }
  out.append(std::string_view(rows.empty() ? "]\n}\n" : "\n  ]\n}\n"));
  return fmt::to_string(out);
}

template <typename Rows>
void count_into(DiffHeading& heading, const Rows& rows) {
  heading.row_count = rows.size();
  heading.slower = heading.faster = heading.added = heading.removed = 0;
  for (const auto& row : rows) {
    switch (vessa_io::verdict_of(row, heading.threshold_percent)) {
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
      case Verdict::FromZero:
        break;
    }
  }
}

[[nodiscard]] std::string growth_line(std::string_view name, std::string_view figure,
                                      const FigureChange& change) {
  return fmt::format("{}: {} {} -> {} ({}, {})", name, figure, grouped(change.base),
                     grouped(change.current), signed_grouped(change.difference),
                     percent_cell(change));
}

}  // namespace

DiffHeading count_verdicts(const ReportComparison& comparison, DiffHeading heading) {
  count_into(heading, comparison.groups);
  return heading;
}

DiffHeading count_verdicts(const DatabaseComparison& comparison, DiffHeading heading) {
  count_into(heading, comparison.measurements);
  return heading;
}

std::string diff_table(const ReportComparison& comparison, const DiffHeading& heading,
                       const DiffStyle& style) {
  return table_of(std::span(comparison.groups), heading, style, group_shape);
}

std::string diff_table(const DatabaseComparison& comparison, const DiffHeading& heading,
                       const DiffStyle& style) {
  return table_of(std::span(comparison.measurements), heading, style, key_shape);
}

std::string diff_csv(const ReportComparison& comparison, const DiffHeading& heading, bool header,
                     CsvText texts) {
  return csv_of(std::span(comparison.groups), heading, header, texts, {"name"}, {});
}

std::string diff_csv(const DatabaseComparison& comparison, const DiffHeading& heading, bool header,
                     CsvText texts) {
  // One column per dimension name that any row has, in name order, as query CSV does.
  std::set<std::string> dimension_names;
  for (const auto& row : comparison.measurements) {
    for (const auto& entry : row.key.dimensions) dimension_names.insert(entry.first);
  }
  return csv_of(std::span(comparison.measurements), heading, header, texts, {"kernel"},
                dimension_names);
}

std::string diff_json(const ReportComparison& comparison, const DiffHeading& heading) {
  return json_of(std::span(comparison.groups), heading, "groups");
}

std::string diff_json(const DatabaseComparison& comparison, const DiffHeading& heading) {
  return json_of(std::span(comparison.measurements), heading, "measurements");
}

std::string regression_line(const GroupComparison& row) {
  return growth_line(cell(row.name), "phase cycles", vessa_io::leading(row));
}

std::string regression_line(const MeasurementComparison& row) {
  const std::string name =
      row.key.dimensions.empty()
          ? cell(row.key.kernel)
          : fmt::format("{} {}", cell(row.key.kernel), dimensions_cell(row.key.dimensions));
  return growth_line(name, "median cycles", vessa_io::leading(row));
}

}  // namespace vessa_cli
