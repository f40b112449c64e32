#include "table_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace vessa_cli {

namespace {

using vessa_profile::CalibrationDatabase;
using vessa_profile::QueryReport;

// Inserts a comma between groups of three digits of a plain digit string.
[[nodiscard]] std::string group_digits(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A non-negative value rounded to `decimals` places, its whole part grouped.
[[nodiscard]] std::string grouped_decimal(double value, int decimals) {
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return group_digits(text);
  return group_digits(std::string_view(text).substr(0, point)) + text.substr(point);
}

[[nodiscard]] std::string milliseconds(double value) { return fmt::format("{:.4f}", value); }

// A text as a table cell: control characters and bytes that are not UTF-8 shown as \xNN, so a
// name cannot break the layout; an empty text shown as "-".
[[nodiscard]] std::string cell(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    const std::size_t length = utf8_sequence_length(text, position);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(byte));
      ++position;
    } else {
      out.append(text.substr(position, length));
      position += length;
    }
  }
  return out;
}

// "name=value name=value", or "-" when there is none.
template <typename Range>
[[nodiscard]] std::string pairs_cell(const Range& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += ' ';
    out += cell(name);
    out += '=';
    out += value.empty() ? std::string() : cell(value);
  }
  return out.empty() ? std::string("-") : out;
}

struct Column {
  std::string_view header;
  // Numbers align right, texts left.
  bool numeric = false;
};

void append_line(std::string& out, std::span<const Column> columns,
                 std::span<const std::size_t> widths, std::span<const std::string> cells) {
  std::string text;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::size_t padding = widths[c] - display_width(cells[c]);
    if (c != 0) text += "  ";
    if (columns[c].numeric) text.append(padding, ' ');
    text += cells[c];
    if (!columns[c].numeric) text.append(padding, ' ');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  out += text;
  out += '\n';
}

// A header line and one line per row, columns separated by two spaces and each as wide as its
// widest cell; no trailing blanks.
[[nodiscard]] std::string render(std::span<const Column> columns,
                                 const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> header;
  std::vector<std::size_t> widths;
  for (const auto& column : columns) {
    header.emplace_back(column.header);
    widths.push_back(display_width(column.header));
  }
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      widths[c] = std::max(widths[c], display_width(row[c]));
    }
  }
  std::string out;
  append_line(out, columns, widths, header);
  for (const auto& row : rows) append_line(out, columns, widths, row);
  return out;
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
void csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void csv_record(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ',';
    csv_field(out, fields[i]);
  }
  out += "\r\n";
}

}  // namespace

std::string grouped(std::uint64_t value) { return group_digits(fmt::format("{}", value)); }

std::string query_table(const QueryReport& report) {
  std::string out =
      fmt::format("{} samples on {} tiles, span {} cycles ({} ms at {} Hz); {} matched",
                  grouped(report.sample_count), grouped(report.tile_count),
                  grouped(report.profile_span_cycles), milliseconds(report.profile_span_ms),
                  grouped(report.clock_hz), grouped(report.matched_sample_count));
  if (report.at_offset) out += fmt::format(" at offset {}", grouped(*report.at_offset));
  out += "\n\n";

  static constexpr Column group_columns[] = {
      {"group", false},       {"samples", true},     {"tiles", true},       {"phases", true},
      {"phase cycles", true}, {"phase ms", true},    {"work cycles", true}, {"active tiles", true},
      {"mean cycles", true},  {"p50", true},         {"p95", true},         {"max", true},
      {"first offset", true}, {"last offset", true},
  };
  std::vector<std::vector<std::string>> rows;
  rows.reserve(report.groups.size());
  for (const auto& group : report.groups) {
    rows.push_back({cell(group.name), grouped(group.sample_count), grouped(group.tile_count),
                    grouped(group.phase_count), grouped(group.phase_cycles),
                    milliseconds(group.phase_ms), grouped(group.work_cycles),
                    fmt::format("{:.2f}", group.average_active_tiles),
                    grouped_decimal(group.mean_cycles, 1), grouped(group.p50_cycles),
                    grouped(group.p95_cycles), grouped(group.maximum_cycles),
                    grouped(group.first_offset), grouped(group.last_offset)});
  }
  out += render(group_columns, rows);
  if (report.samples.empty()) return out;

  out += fmt::format("\nlongest {} of {} matched samples\n", grouped(report.samples.size()),
                     grouped(report.matched_sample_count));
  static constexpr Column sample_columns[] = {
      {"tile", true},    {"offset", true},     {"cycles", true},
      {"phase", true},   {"epoch", true},      {"kind", false},
      {"kernel", false}, {"operation", false}, {"metadata", false},
  };
  rows.clear();
  for (const auto& sample : report.samples) {
    std::vector<std::pair<std::string_view, std::string_view>> metadata;
    for (const auto& entry : sample.metadata) metadata.emplace_back(entry.name, entry.value);
    rows.push_back({fmt::format("{}", sample.physical_tile), grouped(sample.offset),
                    grouped(sample.duration), fmt::format("{}", sample.phase),
                    fmt::format("{}", sample.epoch), cell(sample.kind), cell(sample.kernel),
                    cell(sample.operation), pairs_cell(metadata)});
  }
  out += render(sample_columns, rows);
  return out;
}

std::string query_csv(const QueryReport& report) {
  // Every group of one query has the same dimension keys, but take the union to be safe.
  std::set<std::string> dimension_keys;
  for (const auto& group : report.groups) {
    for (const auto& entry : group.dimensions) dimension_keys.insert(entry.first);
  }
  std::vector<std::string> header{"name"};
  header.insert(header.end(), dimension_keys.begin(), dimension_keys.end());
  for (const char* name : {"sample_count", "tile_count", "phase_count", "phase_cycles", "phase_ms",
                           "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
                           "p95_cycles", "maximum_cycles", "first_offset", "last_offset"}) {
    header.emplace_back(name);
  }
  std::string out;
  csv_record(out, header);
  for (const auto& group : report.groups) {
    std::vector<std::string> fields{group.name};
    for (const auto& dimension : dimension_keys) {
      const auto found = group.dimensions.find(dimension);
      fields.push_back(found == group.dimensions.end() ? std::string() : found->second);
    }
    for (const auto number :
         {group.sample_count, group.tile_count, group.phase_count, group.phase_cycles}) {
      fields.push_back(fmt::format("{}", number));
    }
    fields.push_back(fmt::format("{}", group.phase_ms));
    fields.push_back(fmt::format("{}", group.work_cycles));
    fields.push_back(fmt::format("{}", group.average_active_tiles));
    fields.push_back(fmt::format("{}", group.mean_cycles));
    for (const auto number : {group.p50_cycles, group.p95_cycles, group.maximum_cycles}) {
      fields.push_back(fmt::format("{}", number));
    }
    fields.push_back(fmt::format("{}", group.first_offset));
    fields.push_back(fmt::format("{}", group.last_offset));
    csv_record(out, fields);
  }
  return out;
}

std::string calibration_table(const CalibrationDatabase& database) {
  std::string out =
      fmt::format("target {}, build {}, schema version {}: {} measurements at {} Hz\n\n",
                  quoted(database.target), quoted(database.build_id), database.schema_version,
                  grouped(database.measurements.size()), grouped(database.clock_hz));
  static constexpr Column columns[] = {
      {"kernel", false}, {"dimensions", false}, {"samples", true}, {"minimum", true},
      {"median", true},  {"p95", true},         {"maximum", true},
  };
  std::vector<std::vector<std::string>> rows;
  rows.reserve(database.measurements.size());
  for (const auto& measurement : database.measurements) {
    rows.push_back({cell(measurement.key.kernel), pairs_cell(measurement.key.dimensions),
                    grouped(measurement.samples), grouped(measurement.minimum_cycles),
                    grouped(measurement.median_cycles), grouped(measurement.p95_cycles),
                    grouped(measurement.maximum_cycles)});
  }
  out += render(columns, rows);
  return out;
}

}  // namespace vessa_cli
