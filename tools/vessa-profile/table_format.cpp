/*
 * Turns query answers and calibration databases into aligned text tables and CSV. Both table
 * builders write an optional summary, build rows of finished strings, and hand them to
 * render_table, which decides widths and what a narrow line drops. Table cells are rounded and
 * grouped for reading, while CSV fields keep unrounded numbers; the two paths share the column
 * names and the share calculation. CSV texts pass through csv_text first and are then quoted by
 * csv_record, so the two steps stay separate. Each row must hold one cell per column, in column
 * order.
 */
#include "table_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "vessa_io/text.hpp"
#include "vessa_io_private/group_terms.hpp"

namespace vessa_cli {

namespace {

using vessa_io::GroupFigure;
using vessa_io::name_of;
using vessa_io::quoted;

using vessa_profile::CalibrationDatabase;
using vessa_profile::GroupSummary;

// Row order must match the enumerators of GroupColumn, because name_of uses the enumerator's value
// as the index here. A new enumerator needs its row at the same position, or later columns get
// each other's headers.
constexpr GroupColumnName group_columns[] = {
    {"name", "group", "name", GroupColumn::Name},
    {"samples", "samples", name_of(GroupFigure::SampleCount), GroupColumn::Samples},
    {"tiles", "tiles", name_of(GroupFigure::TileCount), GroupColumn::Tiles},
    {"phases", "phases", name_of(GroupFigure::PhaseCount), GroupColumn::Phases},
    {"phase_cycles", "phase cycles", name_of(GroupFigure::PhaseCycles), GroupColumn::PhaseCycles},
    {"phase_ms", "phase ms", name_of(GroupFigure::PhaseMs), GroupColumn::PhaseMs},
    {"work_cycles", "work cycles", name_of(GroupFigure::WorkCycles), GroupColumn::WorkCycles},
    {"share", "share", "share", GroupColumn::Share},
    {"active_tiles", "active tiles", name_of(GroupFigure::AverageActiveTiles),
     GroupColumn::ActiveTiles},
    {"mean_cycles", "mean cycles", name_of(GroupFigure::MeanCycles), GroupColumn::MeanCycles},
    {"p50", "p50", name_of(GroupFigure::P50Cycles), GroupColumn::P50},
    {"p95", "p95", name_of(GroupFigure::P95Cycles), GroupColumn::P95},
    {"max", "max", name_of(GroupFigure::MaximumCycles), GroupColumn::Max},
    {"first_offset", "first offset", name_of(GroupFigure::FirstOffset), GroupColumn::FirstOffset},
    {"last_offset", "last offset", name_of(GroupFigure::LastOffset), GroupColumn::LastOffset},
};

[[nodiscard]] const GroupColumnName& name_of(GroupColumn column) {
  // The enumerator's value is the index, with no search: GroupColumn::Share is 7 and picks the
  // eighth row.
  return group_columns[static_cast<std::size_t>(column)];
}

// Inserts a comma between groups of three digits of a plain digit string.
[[nodiscard]] std::string group_digits(std::string_view digits) {
  std::string out;
  // One comma per three digits is an upper bound: seven digits reserve two commas and use both,
  // six reserve two and use one.
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For "1234567" that
    // is at i = 1 (six left) and i = 4 (three left), giving "1,234,567"; the test on i keeps "123"
    // from starting with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A non-negative value rounded to `decimals` places, its whole part grouped.
[[nodiscard]] std::string grouped_decimal(double value, int decimals) {
  // Rounding comes before the split, so a carry reaches the whole part: 999.96 at one decimal
  // becomes "1000.0" and then "1,000.0". A minus sign would be counted as a digit, hence the
  // non-negative precondition.
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  const std::size_t point = text.find('.');
  // There is no point with zero decimals, nor in "inf" or "nan", whose three letters pass through
  // group_digits unchanged.
  if (point == std::string::npos) return group_digits(text);
  return group_digits(std::string_view(text).substr(0, point)) + text.substr(point);
}

// Four decimals and no digit grouping, shared by the phase column and the span in the summary
// line.
[[nodiscard]] std::string milliseconds(double value) { return fmt::format("{:.4f}", value); }

// The group's work cycles as a percentage of every matched sample's: the exact integers divided
// once, for display. 0 when no matched sample took a cycle.
[[nodiscard]] double share_percent(const GroupSummary& group, std::uint64_t matched_work_cycles) {
  // Without this return, zero divided by zero would print as "nan".
  if (matched_work_cycles == 0) return 0.0;
  // The product is taken in double, so multiplying by 100 cannot overflow the integer type. One
  // cycle of 8 gives 12.5.
  return static_cast<double>(group.work_cycles) * 100.0 / static_cast<double>(matched_work_cycles);
}

// "name=value name=value", or "-" when there is none.
template <typename Range>
[[nodiscard]] std::string pairs_cell(const Range& pairs) {
  // Works for any range whose elements unpack into two texts, so it serves both the dimension map
  // and the vector of metadata pairs.
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += ' ';
    out += cell(name);
    out += '=';
    // An empty value is left blank after the '=', since cell would turn it into "-" and make it
    // look like a real value of "-".
    out += value.empty() ? std::string() : cell(value);
  }
  // Each pair adds at least its '=', so an empty result means there were no pairs.
  return out.empty() ? std::string("-") : out;
}

// Only the share needs matched_work_cycles; the other columns come from the group alone.
[[nodiscard]] std::string table_cell(const GroupSummary& group, GroupColumn column,
                                     std::uint64_t matched_work_cycles) {
  switch (column) {
    case GroupColumn::Name:
      return cell(group.name);
    case GroupColumn::Samples:
      return grouped(group.sample_count);
    case GroupColumn::Tiles:
      return grouped(group.tile_count);
    case GroupColumn::Phases:
      return grouped(group.phase_count);
    case GroupColumn::PhaseCycles:
      return grouped(group.phase_cycles);
    case GroupColumn::PhaseMs:
      return milliseconds(group.phase_ms);
    case GroupColumn::WorkCycles:
      return grouped(group.work_cycles);
    case GroupColumn::Share:
      // Rounded to one decimal with its percent sign: 1 cycle of 3 shows as "33.3%".
      return fmt::format("{:.1f}%", share_percent(group, matched_work_cycles));
    case GroupColumn::ActiveTiles:
      return fmt::format("{:.2f}", group.average_active_tiles);
    case GroupColumn::MeanCycles:
      return grouped_decimal(group.mean_cycles, 1);
    case GroupColumn::P50:
      return grouped(group.p50_cycles);
    case GroupColumn::P95:
      return grouped(group.p95_cycles);
    case GroupColumn::Max:
      return grouped(group.maximum_cycles);
    case GroupColumn::FirstOffset:
      return grouped(group.first_offset);
    case GroupColumn::LastOffset:
      return grouped(group.last_offset);
  }
  // Reached only for a value that is none of the enumerators, which gives an empty cell.
  return {};
}

// The exact value of a column, as CSV writes it in `texts` mode.
[[nodiscard]] std::string csv_cell(const GroupSummary& group, GroupColumn column,
                                   std::uint64_t matched_work_cycles, CsvText texts) {
  switch (column) {
    case GroupColumn::Name:
      return csv_text(group.name, texts);
    case GroupColumn::Samples:
      return fmt::format("{}", group.sample_count);
    case GroupColumn::Tiles:
      return fmt::format("{}", group.tile_count);
    case GroupColumn::Phases:
      return fmt::format("{}", group.phase_count);
    case GroupColumn::PhaseCycles:
      return fmt::format("{}", group.phase_cycles);
    case GroupColumn::PhaseMs:
      // With a bare "{}", fmt writes the shortest digits that read back as the same floating-point
      // value, so nothing is rounded away as it is in the table.
      return fmt::format("{}", group.phase_ms);
    case GroupColumn::WorkCycles:
      return fmt::format("{}", group.work_cycles);
    case GroupColumn::Share:
      // A percentage as a bare number, without the sign the table adds: 12.5, not "12.5%".
      return fmt::format("{}", share_percent(group, matched_work_cycles));
    case GroupColumn::ActiveTiles:
      return fmt::format("{}", group.average_active_tiles);
    case GroupColumn::MeanCycles:
      return fmt::format("{}", group.mean_cycles);
    case GroupColumn::P50:
      return fmt::format("{}", group.p50_cycles);
    case GroupColumn::P95:
      return fmt::format("{}", group.p95_cycles);
    case GroupColumn::Max:
      return fmt::format("{}", group.maximum_cycles);
    case GroupColumn::FirstOffset:
      return fmt::format("{}", group.first_offset);
    case GroupColumn::LastOffset:
      return fmt::format("{}", group.last_offset);
  }
  return {};
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
void csv_field(std::string& out, std::string_view text) {
  // Fields with none of these characters are written as they are, including empty ones and ones
  // with spaces.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    // A quote inside the field is written twice, so a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

// The span refers to a constant array of static storage, so callers may keep it for the whole run.
std::span<const GroupColumnName> group_column_names() { return group_columns; }

std::vector<GroupColumn> default_group_columns() {
  // Leaves out phases, work cycles and both offsets, which stay available by name. On a narrow
  // line the rightmost numeric columns are dropped first, so this order also sets which figures
  // last longest.
  return {GroupColumn::Name,        GroupColumn::Samples,    GroupColumn::Tiles,
          GroupColumn::PhaseCycles, GroupColumn::PhaseMs,    GroupColumn::Share,
          GroupColumn::ActiveTiles, GroupColumn::MeanCycles, GroupColumn::P50,
          GroupColumn::P95,         GroupColumn::Max};
}

// The nine cells must stay in the order of listed_sample_columns, because render_table pairs them
// by position alone.
std::vector<std::string> listed_sample_cells(const vessa_profile::SampleRecord& sample) {
  std::vector<std::pair<std::string_view, std::string_view>> metadata;
  metadata.reserve(sample.metadata.size());
  // The pairs only view the sample's texts; pairs_cell copies them into its own string before this
  // function returns.
  for (const auto& entry : sample.metadata) metadata.emplace_back(entry.name, entry.value);
  return {fmt::format("{}", sample.physical_tile),
          grouped(sample.offset),
          grouped(sample.duration),
          fmt::format("{}", sample.phase),
          fmt::format("{}", sample.epoch),
          cell(sample.kind),
          cell(sample.kernel),
          cell(sample.operation),
          pairs_cell(metadata)};
}

std::string group_cell(const GroupSummary& group, GroupColumn column,
                       std::uint64_t matched_work_cycles) {
  return table_cell(group, column, matched_work_cycles);
}

std::string_view group_column_header(GroupColumn column) { return name_of(column).header; }

std::string dimensions_cell(const std::map<std::string, std::string>& dimensions) {
  return pairs_cell(dimensions);
}

std::string grouped(std::uint64_t value) { return group_digits(fmt::format("{}", value)); }

std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  // Zero takes the plural too: "0 samples", "1 sample", "1,234 samples".
  return fmt::format("{} {}", grouped(count), count == 1 ? singular : plural);
}

std::string csv_text(std::string_view text, CsvText mode) {
  // Raw skips both the leading quote and the escaping, but csv_record still applies CSV quoting to
  // the field.
  if (mode == CsvText::Raw) return std::string(text);
  std::string out;
  // The extra byte is room for the leading quote; escaping may still make the string grow.
  out.reserve(text.size() + 1);
  // A formula's first characters as spreadsheets read them; the quote makes the cell a text.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    out += '\'';
  }
  // Escaping comes after the test above, which has to see the original first character: a leading
  // tab or carriage return might no longer be one once escaped. A text such as "-5" becomes "'-5".
  vessa_io::append_safe_text(out, text);
  return out;
}

std::string cell(std::string_view text) {
  if (text.empty()) return "-";
  return vessa_io::safe_text(text);
}

void csv_record(std::string& out, std::span<const std::string> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The comma goes before each field but the first, so an empty field keeps its place: a,
    // nothing, b gives "a,,b".
    if (i != 0) out += ',';
    csv_field(out, fields[i]);
  }
  out += "\r\n";
}

std::string query_table(const QueryAnswer& answer, std::span<const GroupColumn> columns,
                        const TableStyle& style) {
  const auto& report = answer.report;
  std::string out;
  if (style.header) {
    // Without a clock the cycles have no time scale, and 0 ms would read as a measurement.
    const std::string time =
        report.clock_hz == 0 ? std::string("no time scale: clock_hz is 0")
                             : fmt::format("{} ms at {} Hz", milliseconds(report.profile_span_ms),
                                           grouped(report.clock_hz));
    out = fmt::format("{} on {}, span {} cycles ({})\n{} matched",
                      counted(report.sample_count, "sample", "samples"),
                      counted(report.tile_count, "tile", "tiles"),
                      grouped(report.profile_span_cycles), time,
                      grouped(report.matched_sample_count));
    if (report.at_offset) out += fmt::format(" at offset {}", grouped(*report.at_offset));
    // The report may hold fewer groups than the query found. With 10 kept of 25 the line says "10
    // of 25 groups", otherwise just "25 groups".
    if (report.groups.size() < answer.group_count) {
      out += fmt::format(", {} of {}", grouped(report.groups.size()),
                         counted(answer.group_count, "group", "groups"));
    } else {
      out += fmt::format(", {}", counted(answer.group_count, "group", "groups"));
    }
    // The two newlines are added after wrapping: one ends the summary, the other leaves a blank
    // line before the table.
    out = wrap_to_width(out, style.width) + "\n\n";
  }

  std::vector<TableColumn> table_columns;
  for (const GroupColumn column : columns) {
    // Only the name is a text that may be cut. The figures all keep the default rank of 1, so on a
    // narrow line the order of `columns` decides which goes first, from the right.
    table_columns.push_back({name_of(column).header, column != GroupColumn::Name});
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(report.groups.size());
  for (const auto& group : report.groups) {
    auto& row = rows.emplace_back();
    for (const GroupColumn column : columns) {
      row.push_back(table_cell(group, column, answer.matched_work_cycles));
    }
  }
  out += render_table(table_columns, rows, style);
  // Without listed samples the output ends with the groups table.
  if (report.samples.empty()) return out;

  if (style.header) {
    out += wrap_to_width(
        fmt::format("\nlongest {} of {} matched samples\n", grouped(report.samples.size()),
                    grouped(report.matched_sample_count)),
        style.width);
  } else {
    // Even without headers a blank line separates the two tables, so a reader of bare rows can
    // tell where the samples begin.
    out += '\n';
  }
  // The group rows are already rendered into `out`, so the vector can be reused for the samples.
  rows.clear();
  for (const auto& sample : report.samples) rows.push_back(listed_sample_cells(sample));
  out += render_table(listed_sample_columns, rows, style);
  return out;
}

std::string query_csv(const QueryAnswer& answer, std::span<const GroupColumn> columns, bool header,
                      CsvText texts) {
  const auto& report = answer.report;
  std::string out;
  // Chosen columns give exactly those fields in the given order. Dimensions appear only in the
  // layout below, used when no columns are chosen.
  if (!columns.empty()) {
    std::vector<std::string> fields;
    if (header) {
      // These names come from the constant table above, so they skip csv_text, unlike the
      // dimension keys below.
      for (const GroupColumn column : columns) fields.emplace_back(name_of(column).csv);
      csv_record(out, fields);
    }
    for (const auto& group : report.groups) {
      // The vector still holds the header or the previous group here; without clearing, each
      // record would repeat the ones before it.
      fields.clear();
      for (const GroupColumn column : columns) {
        fields.push_back(csv_cell(group, column, answer.matched_work_cycles, texts));
      }
      csv_record(out, fields);
    }
    return out;
  }

  // Every group of one query has the same dimension keys, but take the union to be safe.
  std::set<std::string> dimension_keys;
  // The set drops duplicate keys and keeps them sorted, so the header and every record walk the
  // same keys in the same order.
  for (const auto& group : report.groups) {
    for (const auto& entry : group.dimensions) dimension_keys.insert(entry.first);
  }
  static constexpr GroupColumn statistics[] = {
      GroupColumn::Samples,     GroupColumn::Tiles,      GroupColumn::Phases,
      GroupColumn::PhaseCycles, GroupColumn::PhaseMs,    GroupColumn::WorkCycles,
      GroupColumn::ActiveTiles, GroupColumn::MeanCycles, GroupColumn::P50,
      GroupColumn::P95,         GroupColumn::Max,        GroupColumn::FirstOffset,
      GroupColumn::LastOffset,
  };
  if (header) {
    std::vector<std::string> names{"name"};
    for (const auto& key : dimension_keys) names.push_back(csv_text(key, texts));
    for (const GroupColumn column : statistics) names.emplace_back(name_of(column).csv);
    csv_record(out, names);
  }
  for (const auto& group : report.groups) {
    std::vector<std::string> fields{csv_text(group.name, texts)};
    for (const auto& dimension : dimension_keys) {
      const auto found = group.dimensions.find(dimension);
      // A group lacking the key still gets an empty field, otherwise its statistics would shift
      // left under the wrong headers.
      fields.push_back(found == group.dimensions.end() ? std::string()
                                                       : csv_text(found->second, texts));
    }
    for (const GroupColumn column : statistics) {
      fields.push_back(csv_cell(group, column, answer.matched_work_cycles, texts));
    }
    csv_record(out, fields);
  }
  return out;
}

std::string calibration_table(const CalibrationDatabase& database, const TableStyle& style) {
  std::string out;
  if (style.header) {
    out = wrap_to_width(
        fmt::format("target {}, build {}, schema version {}: {} at {} Hz\n\n",
                    quoted(database.target), quoted(database.build_id), database.schema_version,
                    counted(database.measurements.size(), "measurement", "measurements"),
                    grouped(database.clock_hz)),
        style.width);
  }
  // The median, the figure a cost model takes, is the last to go from a narrow line.
  static constexpr TableColumn columns[] = {
      {"kernel", false},   {"dimensions", false}, {"samples", true}, {"minimum", true},
      {"median", true, 2}, {"p95", true},         {"maximum", true},
  };
  std::vector<std::vector<std::string>> rows;
  rows.reserve(database.measurements.size());
  for (const auto& measurement : database.measurements) {
    // Cells follow the order of `columns` above. On a narrow line maximum goes first, then p95,
    // minimum and samples, all of rank 1, before the median of rank 2.
    rows.push_back({cell(measurement.key.kernel), dimensions_cell(measurement.key.dimensions),
                    grouped(measurement.samples), grouped(measurement.minimum_cycles),
                    grouped(measurement.median_cycles), grouped(measurement.p95_cycles),
                    grouped(measurement.maximum_cycles)});
  }
  out += render_table(columns, rows, style);
  return out;
}

}  // namespace vessa_cli
