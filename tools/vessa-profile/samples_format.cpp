/*
 * Turns matched samples into an aligned table, CSV or JSON. Each writer walks the listing in the
 * order it is given, looks up the raw sample behind each match in the report, and appends text to
 * a buffer that goes to the output whenever it reaches flush_bytes, with a last write for the
 * rest. The table writer goes over the samples twice because widths must be known before the first
 * line, while CSV and JSON need one pass. The writers return nothing, and a failed write in the
 * loop just ends them early.
 */
#include "samples_format.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "table_format.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/text.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_cli {

namespace {

using vessa_io::append_json_string;
using vessa_io::append_metadata_json;

using vessa_package::CycleSample;
using vessa_profile::MatchedSample;

// The rows must stand in the order of SampleColumn's enumerators, since name_of uses the
// enumerator's value as the index: Length has the value 6 and is found at row 6. A column added to
// the enum needs its row at the same place here.
constexpr SampleColumnName sample_columns[] = {
    {"tile", "tile", SampleColumn::Tile},
    {"index", "index", SampleColumn::Index},
    {"start_cycle", "start", SampleColumn::StartCycle},
    {"end_cycle", "end", SampleColumn::EndCycle},
    {"offset", "offset", SampleColumn::Offset},
    {"end_offset", "end offset", SampleColumn::EndOffset},
    {"length", "length", SampleColumn::Length},
    {"kind", "kind", SampleColumn::Kind},
    {"kernel", "kernel", SampleColumn::Kernel},
    {"operation", "operation", SampleColumn::Operation},
    {"phase", "phase", SampleColumn::Phase},
    {"epoch", "epoch", SampleColumn::Epoch},
    {"metadata", "metadata", SampleColumn::Metadata},
};

// Output is handed on once the buffer holds this much, so memory stays flat.
constexpr std::size_t flush_bytes = std::size_t{1} << 20;

[[nodiscard]] const SampleColumnName& name_of(SampleColumn column) {
  return sample_columns[static_cast<std::size_t>(column)];
}

// These are the four columns for which number has no value, so table_cells and write_samples_csv
// give each of them its own case before their default.
[[nodiscard]] bool is_text(SampleColumn column) {
  return column == SampleColumn::Kind || column == SampleColumn::Kernel ||
         column == SampleColumn::Operation || column == SampleColumn::Metadata;
}

// Both indices are used unchecked, so the matches must come from this same report. tile_index is a
// position in the report's tiles, not the physical_tile that is printed. The result refers into
// the report and copies nothing.
[[nodiscard]] const CycleSample& sample_of(const SampleListing& listing,
                                           const MatchedSample& matched) {
  return listing.report->tiles[matched.tile_index].samples[matched.sample_index];
}

// A number column's value; 0 for a text column.
[[nodiscard]] std::uint64_t number(const MatchedSample& matched, const CycleSample& sample,
                                   SampleColumn column) {
  switch (column) {
    case SampleColumn::Tile:
      return matched.physical_tile;
    case SampleColumn::Index:
      return matched.sample_index;
    case SampleColumn::StartCycle:
      return sample.start_cycle;
    case SampleColumn::EndCycle:
      return sample.end_cycle;
    case SampleColumn::Offset:
      return matched.offset;
    case SampleColumn::EndOffset:
      return matched.end_offset;
    case SampleColumn::Length:
      return matched.duration;
    case SampleColumn::Phase:
      return sample.step.phase;
    case SampleColumn::Epoch:
      return sample.step.epoch;
    // A new number column needs a case above, or it would be printed as 0.
    default:
      return 0;
  }
}

// Joins the entries as name=value with spaces between them: an entry a with value 1 and an entry b
// with an empty value give "a=1 b=". A sample without entries gives "-", so the cell is not blank.
[[nodiscard]] std::string metadata_cell(const CycleSample& sample) {
  std::string out;
  for (const auto& entry : sample.step.metadata) {
    if (!out.empty()) out += ' ';
    out += cell(entry.name);
    out += '=';
    if (!entry.value.empty()) out += cell(entry.value);
  }
  return out.empty() ? std::string("-") : out;
}

// Refills `cells` with one text per column, in the order of `columns`. Both passes of
// write_samples_table call it with the same arguments, so the widths measured are those of the
// texts later written.
void table_cells(std::vector<std::string>& cells, const MatchedSample& matched,
                 const CycleSample& sample, std::span<const SampleColumn> columns) {
  cells.clear();
  for (const SampleColumn column : columns) {
    switch (column) {
      case SampleColumn::Kind:
        cells.emplace_back(vessa_profile::kind_name(sample));
        break;
      case SampleColumn::Kernel:
        cells.push_back(cell(sample.step.kernel));
        break;
      case SampleColumn::Operation:
        cells.push_back(cell(sample.step.operation));
        break;
      case SampleColumn::Metadata:
        cells.push_back(metadata_cell(sample));
        break;
      case SampleColumn::Tile:
      case SampleColumn::Index:
      case SampleColumn::Phase:
      case SampleColumn::Epoch:
        // Identifiers, not quantities: no thousands separators.
        cells.push_back(fmt::format("{}", number(matched, sample, column)));
        break;
      default:
        cells.push_back(grouped(number(matched, sample, column)));
        break;
    }
  }
}

// Hands the text on once it is large; false once a write has failed, when formatting the rest
// would be for nothing (a reader such as `head` that has closed the pipe).
[[nodiscard]] bool flush_if_full(vessa_io::OutputFile& output, std::string& text) {
  // The check follows each whole record, so the buffer can pass the limit by up to one record and
  // no record is split between two buffers. The text is dropped even when the write fails, as the
  // caller then stops.
  if (text.size() < flush_bytes) return true;
  const bool written = output.write(text);
  text.clear();
  return written;
}

}  // namespace

std::span<const SampleColumnName> sample_column_names() { return sample_columns; }

std::vector<SampleColumn> all_sample_columns() {
  std::vector<SampleColumn> columns;
  for (const auto& name : sample_columns) columns.push_back(name.column);
  return columns;
}

void write_samples_table(vessa_io::OutputFile& output, const SampleListing& listing,
                         std::span<const SampleColumn> columns, const TableStyle& style) {
  std::vector<TableColumn> table_columns;
  for (const SampleColumn column : columns) {
    // The index, the raw counter readings and the metadata are the first to go from a narrow
    // line.
    const bool minor = column == SampleColumn::Index || column == SampleColumn::StartCycle ||
                       column == SampleColumn::EndCycle || column == SampleColumn::Metadata;
    table_columns.push_back({name_of(column).header, !is_text(column), minor ? 0U : 1U});
  }
  TableLayout layout(table_columns, style);
  std::vector<std::string> cells;
  for (const MatchedSample& matched : listing.samples) {
    table_cells(cells, matched, sample_of(listing, matched), columns);
    layout.measure(cells);
  }
  // Comes after every row has been measured and before the first header or line is laid out.
  layout.fit();

  std::string text;
  if (style.header) {
    std::uint64_t sample_count = 0;
    // Counts the samples of all tiles, matched or not, as the total that matched_count is set
    // against.
    for (const auto& tile : listing.report->tiles) sample_count += tile.samples.size();
    text = fmt::format("{} of {} matched, in {} order", grouped(listing.matched_count),
                       counted(sample_count, "sample", "samples"), listing.order);
    // Only a listing cut by the limit says so: with 50 matches and 10 samples kept, the line ends
    // in "the first 10 shown".
    if (listing.samples.size() < listing.matched_count) {
      text += fmt::format(", the first {} shown", grouped(listing.samples.size()));
    }
    // Wrapping is done before the header is appended, so it touches the summary alone.
    text = wrap_to_width(text, style.width) + "\n\n";
    layout.append_header(text);
  }
  for (const MatchedSample& matched : listing.samples) {
    table_cells(cells, matched, sample_of(listing, matched), columns);
    layout.append_line(text, cells);
    if (!flush_if_full(output, text)) return;
  }
  output.write(text);
}

void write_samples_csv(vessa_io::OutputFile& output, const SampleListing& listing,
                       std::span<const SampleColumn> columns, bool header, CsvText texts) {
  std::string text;
  std::vector<std::string> fields;
  if (header) {
    for (const SampleColumn column : columns) fields.emplace_back(name_of(column).option);
    csv_record(text, fields);
  }
  fmt::memory_buffer metadata;
  for (const MatchedSample& matched : listing.samples) {
    const CycleSample& sample = sample_of(listing, matched);
    fields.clear();
    for (const SampleColumn column : columns) {
      switch (column) {
        case SampleColumn::Kind:
          fields.emplace_back(vessa_profile::kind_name(sample));
          break;
        case SampleColumn::Kernel:
          fields.push_back(csv_text(sample.step.kernel, texts));
          break;
        case SampleColumn::Operation:
          fields.push_back(csv_text(sample.step.operation, texts));
          break;
        case SampleColumn::Metadata:
          // The buffer is shared by all records, so without this the entries of earlier samples
          // would be repeated in front of this one's.
          metadata.clear();
          append_metadata_json(metadata, sample.step.metadata);
          fields.push_back(csv_text(std::string_view(metadata.data(), metadata.size()), texts));
          break;
        default:
          // Plain digits without the table's grouping, quantities included, so that programs can
          // read them as numbers.
          fields.push_back(fmt::format("{}", number(matched, sample, column)));
          break;
      }
    }
    csv_record(text, fields);
    if (!flush_if_full(output, text)) return;
  }
  output.write(text);
}

void write_samples_json(vessa_io::OutputFile& output, const SampleListing& listing) {
  const auto& report = *listing.report;
  std::uint64_t sample_count = 0;
  for (const auto& tile : report.tiles) sample_count += tile.samples.size();
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out),
                 "{{\n  \"clock_hz\": {},\n  \"tile_count\": {},\n  \"sample_count\": {},\n"
                 "  \"matched_sample_count\": {},\n  \"order\": ",
                 report.clock_hz, report.tiles.size(), sample_count, listing.matched_count);
  append_json_string(out, listing.order);
  // An empty listing closes the array and the object here, because otherwise the closing brackets
  // are written with the last sample.
  out.append(std::string_view(listing.samples.empty() ? ",\n  \"samples\": []\n}\n"
                                                      : ",\n  \"samples\": [\n"));
  for (std::size_t i = 0; i < listing.samples.size(); ++i) {
    const MatchedSample& matched = listing.samples[i];
    const CycleSample& sample = sample_of(listing, matched);
    const auto& step = sample.step;
    // Doubled braces stand for one in a format string. The object stays open until the closing
    // brace is appended below, after the metadata. The kind is put between quotes unescaped,
    // unlike the kernel and operation, so kind names must need no JSON escaping.
    fmt::format_to(std::back_inserter(out),
                   R"(    {{"tile": {}, "index": {}, "start_cycle": {}, "end_cycle": {}, )"
                   R"("offset": {}, "end_offset": {}, "length": {}, "kind": "{}", "kernel": )",
                   matched.physical_tile, matched.sample_index, sample.start_cycle,
                   sample.end_cycle, matched.offset, matched.end_offset, matched.duration,
                   vessa_profile::kind_name(sample));
    append_json_string(out, step.kernel);
    out.append(std::string_view(R"(, "operation": )"));
    append_json_string(out, step.operation);
    fmt::format_to(std::back_inserter(out), R"(, "phase": {}, "epoch": {}, "metadata": )",
                   step.phase, step.epoch);
    append_metadata_json(out, step.metadata);
    // With 3 samples, the first two end in a comma and the third closes the array and the object.
    out.append(std::string_view(i + 1 < listing.samples.size() ? "},\n" : "}\n  ]\n}\n"));
    // Does the work of flush_if_full, which takes a std::string, for a fmt buffer. Stopping on a
    // failed write leaves the JSON unclosed.
    if (out.size() >= flush_bytes) {
      if (!output.write(std::string_view(out.data(), out.size()))) return;
      out.clear();
    }
  }
  output.write(std::string_view(out.data(), out.size()));
}

}  // namespace vessa_cli
