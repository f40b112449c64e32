// The calibration database: per-kernel cycle statistics pooled over several reports of one build.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessa_package/report.hpp"

namespace vessa_profile {

// What one measurement is about: a kernel and its steps' remaining metadata.
// Ordered by kernel, then by the dimension entries in ascending name order, byte by byte.
struct CalibrationKey {
  // The kernel name; never empty.
  std::string kernel;
  // The steps' metadata entries, name to value, without "reason", "value" and "invocations";
  // of a repeated name the last entry wins.
  std::map<std::string, std::string> dimensions;

  friend bool operator==(const CalibrationKey&, const CalibrationKey&) = default;
  friend std::strong_ordering operator<=>(const CalibrationKey&, const CalibrationKey&) = default;
};

// The cycle statistics of one key, per invocation of the kernel.
struct CalibrationMeasurement {
  CalibrationKey key;
  // Contributing samples; a merged sample counts once, whatever its invocation count.
  std::uint64_t samples = 0;
  // Smallest, median, 95th percentile and largest normalised cycle count.
  std::uint32_t minimum_cycles = 0;
  std::uint32_t median_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;

  friend bool operator==(const CalibrationMeasurement&, const CalibrationMeasurement&) = default;
};

// The result of one calibration.
struct CalibrationDatabase {
  // Always 1.
  std::uint32_t schema_version = 1;
  // The caller's labels, unchanged.
  std::string target;
  std::string build_id;
  // The clock shared by every input report, in hertz.
  std::uint64_t clock_hz = 0;
  // One per distinct key, in ascending key order.
  std::vector<CalibrationMeasurement> measurements;

  friend bool operator==(const CalibrationDatabase&, const CalibrationDatabase&) = default;
};

// Why a calibration failed.
enum class CalibrationError : std::uint8_t {
  NoProfiles,     // the report list was empty
  ClockMismatch,  // the reports' clock_hz values differ
};

// The constant message of an error: "at least one profile is required" or
// "profile clock frequencies differ".
[[nodiscard]] std::string_view message(CalibrationError error) noexcept;

// Either the database or the reason there is none; check with std::get_if.
using CalibrationResult = std::variant<CalibrationDatabase, CalibrationError>;

// Pools the Compute samples that name a kernel, over every report, by kernel and remaining
// metadata. A sample's cycle length is divided (rounding up) by its first "invocations" entry, so
// merged and single invocations compare. Fails, before reading any sample, on an empty list or on
// differing clocks. The result does not depend on the order of reports, tiles or samples.
[[nodiscard]] CalibrationResult calibrate_profiles(
    std::span<const vessa_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id);

}  // namespace vessa_profile
