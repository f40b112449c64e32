// Text for people and spreadsheets: aligned tables of a query's answer and of a calibration
// database, and the groups of a query's answer as CSV.
#pragma once

#include <cstdint>
#include <string>

#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_cli {

// A summary line, the groups as aligned columns and, when the query listed samples, the listed
// samples. Counts are written with thousands separators ("1,234,567").
[[nodiscard]] std::string query_table(const vessa_profile::QueryReport& report);

// The groups, one record per group after a header record: the name, one column per dimension
// key that any group has (in key order), then the statistics. RFC 4180: CRLF line ends, fields
// with a comma, quote or line break quoted, quotes doubled.
[[nodiscard]] std::string query_csv(const vessa_profile::QueryReport& report);

// A summary line and one aligned row per measurement.
[[nodiscard]] std::string calibration_table(const vessa_profile::CalibrationDatabase& database);

// `value` in decimal with a comma between groups of three digits: 1234567 gives "1,234,567".
[[nodiscard]] std::string grouped(std::uint64_t value);

}  // namespace vessa_cli
