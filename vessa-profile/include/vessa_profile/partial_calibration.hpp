// Partial calibrations: calibration one report at a time, and pooling of calibrations made apart.
//
// A partial holds what finishing needs and nothing more: the clock of its reports, the identity of
// every report added, and per key the per-invocation cycle counts seen so far (4 bytes a compute
// sample, plus the key texts). Reports are added one at a time, partials of separate reports
// merge, and finishing gives the database that calibrate_profiles gives for all of their reports
// together, bit for bit, whatever the grouping and order of the adds and merges.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"

namespace vessa_profile {

// The identity of a report: a 128-bit digest of its clock, its tiles in order with their physical
// tile numbers, and every sample with every step field and metadata entry (docs/partial-format.md
// gives the byte stream and the hash). Equal reports have equal digests on every platform; two
// different reports share one only by a 2^-128 chance. Not a cryptographic hash: it tells runs
// apart, it does not stand up to a crafted collision.
struct ReportDigest {
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  friend bool operator==(const ReportDigest&, const ReportDigest&) = default;
  friend std::strong_ordering operator<=>(const ReportDigest&, const ReportDigest&) = default;
};

// The digest of `report`. Reads every byte of the report once.
[[nodiscard]] ReportDigest report_digest(const vessa_package::ProfileReport& report);

// One key of a partial and the per-invocation cycle counts of its samples so far, one per
// contributing sample.
struct PartialKey {
  CalibrationKey key;
  // Ascending; never empty.
  std::vector<std::uint32_t> counts;

  friend bool operator==(const PartialKey&, const PartialKey&) = default;
};

// Everything a calibration needs to finish exactly, from the reports added so far. The functions
// below keep its invariants and the stored form's reader checks them: clock_hz is present exactly
// when a report was added; reports ascend without repeats; keys ascend without repeats; every
// key's counts ascend. Since the counts are kept in order, equal sets of reports give equal
// partials, however they were added and merged. A default-constructed partial holds no report.
struct PartialCalibration {
  // The clock shared by every report added, in hertz; absent before the first.
  std::optional<std::uint64_t> clock_hz;
  // The digest of every report added, ascending.
  std::vector<ReportDigest> reports;
  // Every key seen, in ascending key order.
  std::vector<PartialKey> keys;

  friend bool operator==(const PartialCalibration&, const PartialCalibration&) = default;
};

// Why a report or a partial could not be added.
enum class PartialError : std::uint8_t {
  ClockMismatch,  // its clock differs from the partial's
  AlreadyAdded,   // a report in it is already in the partial
};

// The constant message of an error: "profile clock frequencies differ" (as calibration's) or
// "profile already added".
[[nodiscard]] std::string_view message(PartialError error) noexcept;

// Adds the report's Compute samples that name a kernel, as calibrate_profiles pools them, and
// its digest. On an error the partial is left as it was: ClockMismatch when the report's clock
// differs from the partial's, AlreadyAdded when the partial holds its digest. Costs a pass over
// the report, a sort of its counts per key and a merge with the partial's keys.
[[nodiscard]] std::optional<PartialError> add_report(PartialCalibration& partial,
                                                     const vessa_package::ProfileReport& report);

// The same, with `digest` = report_digest(report) computed beforehand, as a caller that looks
// for repeated reports itself does.
[[nodiscard]] std::optional<PartialError> add_report(PartialCalibration& partial,
                                                     const vessa_package::ProfileReport& report,
                                                     const ReportDigest& digest);

// Adds everything `other` holds to `into`. On an error `into` and `other` are left as they were:
// ClockMismatch when both hold reports at different clocks, AlreadyAdded when they share a report
// (its counts cannot be told apart from the rest, so it cannot be counted once). An rvalue
// `other` gives up its counts on success. Merging is associative and commutative: any grouping
// and order of the same partials gives the same partial. Linear in the sizes of both; the counts
// of a key in both grow where they lie, so only one key's counts are ever held twice. Running
// out of memory (std::bad_alloc) while the keys merge leaves `into` valid but unspecified.
[[nodiscard]] std::optional<PartialError> merge_partials(PartialCalibration& into,
                                                         const PartialCalibration& other);
[[nodiscard]] std::optional<PartialError> merge_partials(PartialCalibration& into,
                                                         PartialCalibration&& other);

// The database of everything added, as calibrate_profiles gives it for the same distinct
// reports; NoProfiles when no report was added. Keys without counts are left out.
[[nodiscard]] CalibrationResult finish_calibration(PartialCalibration partial,
                                                   std::string_view target,
                                                   std::string_view build_id);

// Sharding, for pools whose counts outgrow one process: every partial is split by key into the
// same N shards, the shards with the same index are merged and finished apart, and joining the
// finished shards gives the database that finishing the whole would give.

// The shard of `key` among `shards` (at least 1): a 128-bit MurmurHash3 of its kernel and
// dimension texts, modulo `shards`. The same on every platform, so partials split on different
// machines put a key in the same shard.
[[nodiscard]] std::size_t key_shard(const CalibrationKey& key, std::size_t shards) noexcept;

// `partial` split into `shards` partials (at least 1): the i-th holds the keys whose key_shard is
// i, each with all its counts, and every shard keeps the partial's clock and reports. Shards with
// the same index from different partials merge as their partials would.
[[nodiscard]] std::vector<PartialCalibration> split_partial(PartialCalibration partial,
                                                            std::size_t shards);

// The databases finished from the shards of one pool, as the one database of the whole:
// the measurements of all, in ascending key order, under the first's labels and clock. Nothing
// when they cannot be shards of one pool: none given, clocks or labels that differ, or a key in
// two of them.
[[nodiscard]] std::optional<CalibrationDatabase> join_shards(
    std::vector<CalibrationDatabase> shards);

}  // namespace vessa_profile
