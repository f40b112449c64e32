// A reference implementation of query, activity and calibration, and the checks that compare the
// library with it.
//
// The reference is deliberately plain: linear scans, full stable sorts, ordered maps, a union
// length computed by testing every elementary segment, and none of the library's own helpers
// besides the kind names. It is slow on purpose and only ever runs on small inputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/activity.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_test {

// Whether `left` sorts before `right`: the first differing byte decides, as an unsigned value;
// a proper prefix comes first.
[[nodiscard]] bool text_before(std::string_view left, std::string_view right);

// text_before as the order of a map's keys.
struct TextBefore {
  bool operator()(const std::string& left, const std::string& right) const {
    return text_before(left, right);
  }
};

// The common origin of a report's timeline: the earliest first reading of the tiles, judged as
// a signed 32-bit distance from the first tile that has a sample. 0 without samples.
[[nodiscard]] std::uint32_t oracle_cycle_origin(const vessa_package::ProfileReport& report);

// The check of the timeline that every entry point placing samples by `placement` must return.
[[nodiscard]] vessa_profile::TimelineCheck oracle_timeline_check(
    const vessa_package::ProfileReport& report, vessa_profile::Placement placement);

// What `vessa_profile::query(report, query, placement)` must return as its report; under
// CounterPeriod what `query(report, query)` must return.
[[nodiscard]] vessa_profile::QueryReport oracle_query(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& query,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);

// What `vessa_profile::matched_samples(report, query, order, placement)` must return as its
// samples; under CounterPeriod what `matched_samples(report, query, order)` must return.
[[nodiscard]] std::vector<vessa_profile::MatchedSample> oracle_matched_samples(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& query,
    vessa_profile::SampleOrder order,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);

// What `vessa_profile::activity(report, query, buckets, placement)` must return as its figures:
// every bucket's busy cycles as the sum of each matched sample's overlap with it, bucket by
// bucket.
[[nodiscard]] vessa_profile::ActivityReport oracle_activity(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& query,
    std::uint64_t buckets,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);

// What `vessa_profile::calibrate_profiles(reports, target, build_id)` must return.
[[nodiscard]] vessa_profile::CalibrationResult oracle_calibrate(
    std::span<const vessa_package::ProfileReport> reports, std::string_view target,
    std::string_view build_id);

// The first difference between two results, as "path: expected ... actual ...", or the empty
// text when they are identical. Floating-point fields must agree bit for bit, so 0.0 against
// -0.0 and NaN against NaN show as differences.
[[nodiscard]] std::string first_difference(const vessa_profile::QueryReport& expected,
                                           const vessa_profile::QueryReport& actual);
[[nodiscard]] std::string first_difference(const vessa_profile::CalibrationResult& expected,
                                           const vessa_profile::CalibrationResult& actual);
[[nodiscard]] std::string first_difference(const vessa_profile::ActivityReport& expected,
                                           const vessa_profile::ActivityReport& actual);
[[nodiscard]] std::string first_difference(const vessa_profile::TimelineCheck& expected,
                                           const vessa_profile::TimelineCheck& actual);

// The first broken property of a query result that holds whatever the exact numbers: group
// counts add up to the matched count without a limit, phase cycles within work cycles and within
// the group's extent, percentiles in order, listing length and order, and so on. Empty when all
// hold.
[[nodiscard]] std::string query_invariant_violation(const vessa_package::ProfileReport& report,
                                                    const vessa_profile::Query& query,
                                                    const vessa_profile::QueryReport& result);

// The same for activity figures placed by `placement`: rows of the bucket count, a group's buckets
// adding up to its work cycles and its histogram to its sample count, the tiles ascending and their
// columns adding up to the total, which adds up to the matched samples' lengths.
[[nodiscard]] std::string activity_invariant_violation(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& query,
    const vessa_profile::ActivityReport& result,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);

// The same for a calibration result: keys strictly ascending, statistics in order, every
// qualifying sample counted once.
[[nodiscard]] std::string calibration_invariant_violation(
    std::span<const vessa_package::ProfileReport> reports,
    const vessa_profile::CalibrationResult& result);

// Runs the library and the reference on one case, with the samples placed by `placement`, and
// checks the invariants and the timeline check; also compares matched_samples with the reference
// in every order, and requires its length order to begin with the query's listed samples. Under
// CounterPeriod the entry points without a placement must agree too. Returns the first problem
// found, or the empty text.
[[nodiscard]] std::string check_query(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& query,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);

// Runs activity and the reference on one case, placed by `placement`, and checks the invariants;
// also requires the activity's query answer and timeline check to be query()'s, and under
// CounterPeriod activity() without a placement to agree. Returns the first problem found, or the
// empty text.
[[nodiscard]] std::string check_activity(
    const vessa_package::ProfileReport& report, const vessa_profile::Query& query,
    std::uint64_t buckets,
    vessa_profile::Placement placement = vessa_profile::Placement::CounterPeriod);

// As check_query, for calibration; also requires the same database when the order of the
// reports, of their tiles and of their samples is reversed.
[[nodiscard]] std::string check_calibration(std::span<const vessa_package::ProfileReport> reports,
                                            std::string_view target, std::string_view build_id);

}  // namespace vessa_test
