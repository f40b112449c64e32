// The matched samples of a report one by one, as an aligned table, CSV or JSON, written to an
// output as they are formatted so that millions of samples never sit in memory as text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "table.hpp"
#include "table_format.hpp"
#include "vessa_io_private/output_file.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_cli {

// The columns of a sample listing.
enum class SampleColumn : std::uint8_t {
  Tile,
  Index,
  StartCycle,
  EndCycle,
  Offset,
  EndOffset,
  Length,
  Kind,
  Kernel,
  Operation,
  Phase,
  Epoch,
  Metadata,
};

// A column's name on the command line (--columns), in CSV and JSON, and in the table's header.
struct SampleColumnName {
  std::string_view option;
  std::string_view header;
  SampleColumn column;
};

// Every sample column, in the order of the full listing (the default).
[[nodiscard]] std::span<const SampleColumnName> sample_column_names();
[[nodiscard]] std::vector<SampleColumn> all_sample_columns();

// What the listing shows besides the samples themselves.
struct SampleListing {
  const vessa_package::ProfileReport* report = nullptr;
  // The selected samples, already in order and cut to the limit.
  std::span<const vessa_profile::MatchedSample> samples;
  // Samples that matched, before the limit.
  std::uint64_t matched_count = 0;
  // The order's name, as --order spells it.
  std::string_view order;
};

// A summary line and the samples in `columns`, aligned. Reads the samples twice, once to
// measure the columns and once to write them.
void write_samples_table(vessa_io::OutputFile& output, const SampleListing& listing,
                         std::span<const SampleColumn> columns, const TableStyle& style);

// One CSV record per sample after a header record (unless `header` is false), texts written in
// `texts` mode. The metadata column holds the entries as a JSON array of {"name", "value"}
// objects, escaped as a whole like any other text unless `texts` is raw.
void write_samples_csv(vessa_io::OutputFile& output, const SampleListing& listing,
                       std::span<const SampleColumn> columns, bool header,
                       CsvText texts = CsvText::Spreadsheet);

// A JSON object with the report's counts, the order and the samples, one per line, every column
// written.
void write_samples_json(vessa_io::OutputFile& output, const SampleListing& listing);

}  // namespace vessa_cli
