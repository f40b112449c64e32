// JSON texts of the report model, of a query's answer and of a calibration database. Members
// are named as the records' fields; numbers are written exactly (doubles in their shortest form
// that reads back to the same value); texts keep their UTF-8.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_io {

// The report in the form that parse_report reads, every member written, one sample per line.
[[nodiscard]] std::string report_json(const vessa_package::ProfileReport& report);

// report_json written to `out` a piece at a time, so that a large report is never held twice in
// memory. False when a write failed; errno tells why.
[[nodiscard]] bool write_report_json(std::FILE* out, const vessa_package::ProfileReport& report);

// The whole QueryReport, one group and one listed sample per line; an absent at_offset is null.
// `group_count` is the number of groups before the limit.
[[nodiscard]] std::string query_json(const vessa_profile::QueryReport& report,
                                     std::uint64_t group_count);

// Appends a step's metadata as a JSON array of {"name", "value"} objects, in order.
void append_metadata_json(fmt::memory_buffer& out,
                          const std::vector<vessa_package::ProfileMetadata>& metadata);

// Appends one group summary as a JSON object, as query_json writes each group.
void append_group_json(fmt::memory_buffer& out, const vessa_profile::GroupSummary& group);

// Appends one measurement as a JSON object, as calibration_json writes each measurement.
void append_measurement_json(fmt::memory_buffer& out,
                             const vessa_profile::CalibrationMeasurement& measurement);

// Appends a calibration key as a JSON object: {"kernel", "dimensions"}.
void append_key_json(fmt::memory_buffer& out, const vessa_profile::CalibrationKey& key);

// The calibration database, one measurement per line, in the database's (key) order.
[[nodiscard]] std::string calibration_json(const vessa_profile::CalibrationDatabase& database);

}  // namespace vessa_io
