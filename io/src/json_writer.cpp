/*
 * Turns profile reports, query results and calibration data into JSON text. The helpers append to
 * one fmt buffer, which the public functions return as a string, hand to a FILE or leave with the
 * caller. A sample report is built as head, tiles and tail, and head and tail must agree on
 * whether the tile list is empty. The other documents pass their arrays to list_json, which picks
 * an element_json overload by element type. Commas and indentation are written by hand, so whoever
 * writes an element or member must know whether it is the last.
 */
#include "vessa_io/json_writer.hpp"

#include <iterator>
#include <map>
#include <string_view>

#include "vessa_io/text.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_io {

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileExchangeActivityKind;
using vessa_package::ProfileReport;
using vessa_package::TileProfile;

// A buffer is handed to the file once it holds this much, which keeps writes large and memory
// flat however big the report is.
constexpr std::size_t flush_bytes = std::size_t{1} << 20;

// Any kind other than Send comes out as "receive", so a further enumerator would need its own case
// here.
[[nodiscard]] std::string_view activity_kind_name(ProfileExchangeActivityKind kind) {
  return kind == ProfileExchangeActivityKind::Send ? "send" : "receive";
}

// Appends `"name": ` for a member.
void key(fmt::memory_buffer& out, std::string_view name) {
  // The name is escaped as well, because dimensions_json passes names that come from data.
  append_json_string(out, name);
  out.append(std::string_view(": "));
}

// Appends a list of name/value pairs (a step's metadata or a listed sample's copy of it) as a
// JSON array of {"name", "value"} objects.
template <typename Entries>
void metadata_json(fmt::memory_buffer& out, const Entries& entries) {
  // The pairs become array elements and not members of one object, so their order and any repeated
  // names are kept. No entries give "[]".
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.append(std::string_view(", "));
    out.append(std::string_view(R"({"name": )"));
    append_json_string(out, entries[i].name);
    out.append(std::string_view(R"(, "value": )"));
    append_json_string(out, entries[i].value);
    out.push_back('}');
  }
  out.push_back(']');
}

// Writes one sample on a single line, without a separator after it; tile_json adds that. The text
// is built in pieces because the escaped strings have to be appended between the formatted parts.
void sample_json(fmt::memory_buffer& out, const CycleSample& sample) {
  const auto& step = sample.step;
  // Doubled braces are literal ones to fmt. This opens two objects, the sample and its "step", and
  // both stay open until the last format call of the function.
  fmt::format_to(std::back_inserter(out),
                 R"({{"start_cycle": {}, "end_cycle": {}, "step": {{"local_index": {}, )"
                 R"("phase": {}, "epoch": {}, "operation": )",
                 sample.start_cycle, sample.end_cycle, step.local_index, step.phase, step.epoch);
  append_json_string(out, step.operation);
  // The kind goes between the quotes without escaping, unlike the operation and kernel around it,
  // so kind_name has to give text that is valid inside a JSON string.
  fmt::format_to(std::back_inserter(out), R"(, "kind": "{}", "kernel": )",
                 vessa_profile::kind_name(sample));
  append_json_string(out, step.kernel);
  out.append(std::string_view(R"(, "metadata": )"));
  metadata_json(out, step.metadata);
  out.append(std::string_view(R"(, "exchange_activities": [)"));
  for (std::size_t i = 0; i < step.exchange_activities.size(); ++i) {
    const auto& activity = step.exchange_activities[i];
    // The first placeholder is the separator: empty for activity 0 and ", " for later ones, so two
    // activities give {...}, {...}.
    fmt::format_to(std::back_inserter(out),
                   R"({}{{"kind": "{}", "start_cycle": {}, "end_cycle": {}}})", i == 0 ? "" : ", ",
                   activity_kind_name(activity.kind), activity.start_cycle, activity.end_cycle);
  }
  // After the number, the four closing braces print as two: one ends "step", the other ends the
  // sample.
  fmt::format_to(std::back_inserter(out), R"(], "exchange_event_cycles": {}}}}})",
                 step.exchange_event_cycles);
}

// Writes whole lines, indented to sit inside the "tiles" array that report_head opened. The caller
// passes last because a tile can't tell its own position, and JSON allows no comma after the final
// element.
void tile_json(fmt::memory_buffer& out, const TileProfile& tile, bool last) {
  fmt::format_to(std::back_inserter(out), "    {{\n      \"physical_tile\": {},\n",
                 tile.physical_tile);
  if (tile.samples.empty()) {
    out.append(std::string_view("      \"samples\": []\n"));
  } else {
    out.append(std::string_view("      \"samples\": [\n"));
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      out.append(std::string_view("        "));
      sample_json(out, tile.samples[i]);
      out.append(std::string_view(i + 1 < tile.samples.size() ? ",\n" : "\n"));
    }
    out.append(std::string_view("      ]\n"));
  }
  out.append(std::string_view(last ? "    }\n" : "    },\n"));
}

// With tiles, the array is left open for tile_json to fill and report_tail to close. Without tiles
// it is already closed here as "[]".
void report_head(fmt::memory_buffer& out, const ProfileReport& report) {
  fmt::format_to(std::back_inserter(out), "{{\n  \"clock_hz\": {},\n", report.clock_hz);
  out.append(std::string_view(report.tiles.empty() ? "  \"tiles\": []\n" : "  \"tiles\": [\n"));
}

// The counterpart of report_head: it must be given the same report, with its tile list unchanged,
// or the brackets don't match.
[[nodiscard]] std::string_view report_tail(const ProfileReport& report) {
  return report.tiles.empty() ? "}\n" : "  ]\n}\n";
}

// std::map iterates in key order, so equal dimensions give equal text. Values are written as JSON
// strings even when they look like numbers: x mapped to 8 gives {"x": "8"}.
void dimensions_json(fmt::memory_buffer& out, const std::map<std::string, std::string>& map) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out.append(std::string_view(", "));
    first = false;
    key(out, name);
    append_json_string(out, value);
  }
  out.push_back('}');
}

void element_json(fmt::memory_buffer& out, const vessa_profile::GroupSummary& group) {
  out.append(std::string_view(R"({"name": )"));
  append_json_string(out, group.name);
  out.append(std::string_view(R"(, "dimensions": )"));
  dimensions_json(out, group.dimensions);
  // Arguments fill the placeholders by position, so a member added to the text needs its argument
  // at the same place in the list below.
  fmt::format_to(std::back_inserter(out),
                 R"(, "sample_count": {}, "tile_count": {}, "phase_count": {}, )"
                 R"("phase_cycles": {}, "phase_ms": {}, "work_cycles": {}, )"
                 R"("average_active_tiles": {}, "mean_cycles": {}, "p50_cycles": {}, )"
                 R"("p95_cycles": {}, "maximum_cycles": {}, "first_offset": {}, )"
                 R"("last_offset": {}}})",
                 group.sample_count, group.tile_count, group.phase_count, group.phase_cycles,
                 group.phase_ms, group.work_cycles, group.average_active_tiles, group.mean_cycles,
                 group.p50_cycles, group.p95_cycles, group.maximum_cycles, group.first_offset,
                 group.last_offset);
}

void element_json(fmt::memory_buffer& out, const vessa_profile::SampleRecord& record) {
  fmt::format_to(std::back_inserter(out),
                 R"({{"physical_tile": {}, "offset": {}, "duration": {}, "phase": {}, )"
                 R"("epoch": {}, "kind": )",
                 record.physical_tile, record.offset, record.duration, record.phase, record.epoch);
  append_json_string(out, record.kind);
  out.append(std::string_view(R"(, "operation": )"));
  append_json_string(out, record.operation);
  out.append(std::string_view(R"(, "kernel": )"));
  append_json_string(out, record.kernel);
  out.append(std::string_view(R"(, "metadata": )"));
  metadata_json(out, record.metadata);
  out.push_back('}');
}

// Used both inside a measurement and by append_key_json. The parameter hides the key helper in
// this body, so the member names are spelled out in the literals.
void key_json(fmt::memory_buffer& out, const vessa_profile::CalibrationKey& key) {
  out.append(std::string_view(R"({"kernel": )"));
  append_json_string(out, key.kernel);
  out.append(std::string_view(R"(, "dimensions": )"));
  dimensions_json(out, key.dimensions);
  out.push_back('}');
}

void element_json(fmt::memory_buffer& out,
                  const vessa_profile::CalibrationMeasurement& measurement) {
  out.append(std::string_view(R"({"key": )"));
  key_json(out, measurement.key);
  fmt::format_to(std::back_inserter(out),
                 R"(, "samples": {}, "minimum_cycles": {}, "median_cycles": {}, )"
                 R"("p95_cycles": {}, "maximum_cycles": {}}})",
                 measurement.samples, measurement.minimum_cycles, measurement.median_cycles,
                 measurement.p95_cycles, measurement.maximum_cycles);
}

// Writes `"name": [` ... `]` with one element per line.
template <typename T>
void list_json(fmt::memory_buffer& out, std::string_view name, const std::vector<T>& items,
               bool last_member) {
  out.append(std::string_view("  "));
  key(out, name);
  if (items.empty()) {
    out.append(std::string_view("[]"));
  } else {
    out.append(std::string_view("[\n"));
    for (std::size_t i = 0; i < items.size(); ++i) {
      out.append(std::string_view("    "));
      // The overload is found by ordinary lookup from this point, as its argument types belong to
      // other namespaces. An element_json for a new element type must therefore be declared above
      // this template.
      element_json(out, items[i]);
      out.append(std::string_view(i + 1 < items.size() ? ",\n" : "\n"));
    }
    out.append(std::string_view("  ]"));
  }
  out.append(std::string_view(last_member ? "\n" : ",\n"));
}

// False when fwrite takes fewer bytes than the buffer holds. The buffer is emptied either way, so
// text is not written twice, but a failed write can't be retried. Success only means that stdio
// took the bytes: an error may still show when the caller flushes or closes the file.
[[nodiscard]] bool flush(std::FILE* file, fmt::memory_buffer& out) {
  const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  out.clear();
  return ok;
}

}  // namespace

std::string report_json(const ProfileReport& report) {
  fmt::memory_buffer out;
  report_head(out, report);
  for (std::size_t i = 0; i < report.tiles.size(); ++i) {
    tile_json(out, report.tiles[i], i + 1 == report.tiles.size());
  }
  out.append(report_tail(report));
  return fmt::to_string(out);
}

// Produces the same text as report_json without holding all of it in memory. It stops at the first
// failed write, which may leave part of the document in the file, and it leaves closing the file
// to the caller.
bool write_report_json(std::FILE* file, const ProfileReport& report) {
  fmt::memory_buffer out;
  report_head(out, report);
  for (std::size_t i = 0; i < report.tiles.size(); ++i) {
    tile_json(out, report.tiles[i], i + 1 == report.tiles.size());
    // The size is checked between tiles, so the buffer can pass flush_bytes by as much as one
    // tile's text.
    if (out.size() >= flush_bytes && !flush(file, out)) return false;
  }
  out.append(report_tail(report));
  return flush(file, out);
}

void append_metadata_json(fmt::memory_buffer& out,
                          const std::vector<vessa_package::ProfileMetadata>& metadata) {
  metadata_json(out, metadata);
}

// group_count is written as given and not taken from report.groups, so the two may differ.
std::string query_json(const vessa_profile::QueryReport& report, std::uint64_t group_count) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out),
                 "{{\n  \"clock_hz\": {},\n  \"tile_count\": {},\n  \"sample_count\": {},\n"
                 "  \"matched_sample_count\": {},\n  \"profile_span_cycles\": {},\n"
                 "  \"profile_span_ms\": {},\n",
                 report.clock_hz, report.tile_count, report.sample_count,
                 report.matched_sample_count, report.profile_span_cycles, report.profile_span_ms);
  // An absent offset is written as null, so the member is present in every result.
  if (report.at_offset) {
    fmt::format_to(std::back_inserter(out), "  \"at_offset\": {},\n", *report.at_offset);
  } else {
    out.append(std::string_view("  \"at_offset\": null,\n"));
  }
  fmt::format_to(std::back_inserter(out), "  \"group_count\": {},\n", group_count);
  list_json(out, "groups", report.groups, false);
  // The true flag marks the final member and drops its comma. A member added after this one has to
  // take the flag over.
  list_json(out, "samples", report.samples, true);
  out.append(std::string_view("}\n"));
  return fmt::to_string(out);
}

// Makes the file-local overload callable from other files. It appends the bare object, so
// separators and line breaks are up to the caller.
void append_group_json(fmt::memory_buffer& out, const vessa_profile::GroupSummary& group) {
  element_json(out, group);
}

void append_measurement_json(fmt::memory_buffer& out,
                             const vessa_profile::CalibrationMeasurement& measurement) {
  element_json(out, measurement);
}

void append_key_json(fmt::memory_buffer& out, const vessa_profile::CalibrationKey& key) {
  key_json(out, key);
}

std::string calibration_json(const vessa_profile::CalibrationDatabase& database) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out),
                 "{{\n  \"schema_version\": {},\n  \"target\": ", database.schema_version);
  append_json_string(out, database.target);
  out.append(std::string_view(",\n  \"build_id\": "));
  append_json_string(out, database.build_id);
  // The leading comma and line break finish the "build_id" line, whose value was appended
  // separately to have it escaped.
  fmt::format_to(std::back_inserter(out), ",\n  \"clock_hz\": {},\n", database.clock_hz);
  list_json(out, "measurements", database.measurements, true);
  out.append(std::string_view("}\n"));
  return fmt::to_string(out);
}

}  // namespace vessa_io
