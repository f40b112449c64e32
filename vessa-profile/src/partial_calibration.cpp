// Partial calibrations: a report's samples pooled by the hash-indexed CalibrationPool, then its
// keys and their sorted counts merged into the partial's ordered lists; finishing goes through
// the step that finishes calibrate_profiles, so both give the same database.
//
// The merges are written out as plain two-way merges rather than with std::merge, whose
// behaviour is undefined on unordered input: a record filled by hand out of order then gives a
// result that is wrong, but never undefined behaviour.
#include "vessa_profile/partial_calibration.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "calibration_pool.hpp"

namespace vessa_profile {
namespace {

// Merges the ascending `other` into the ascending `into` where it lies: `into` grows to exactly
// the sum of both sizes, and the merge runs from the back, so that no count is overwritten before
// it is read. Only one key's counts are ever held twice, while `into` grows.
void merge_counts_into(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& other) {
  std::size_t l = into.size();
  std::size_t r = other.size();
  into.reserve(l + r);
  into.resize(l + r);
  std::size_t out = into.size();
  while (r > 0) {
    if (l > 0 && other[r - 1] < into[l - 1]) {
      into[--out] = into[--l];
    } else {
      into[--out] = other[--r];
    }
  }
}

// The key of `other`, moved out when `other` is an rvalue, copied otherwise.
template <typename Keys>
PartialKey taken(Keys&& keys, std::size_t at) {
  if constexpr (std::is_rvalue_reference_v<Keys&&>) {
    return std::move(keys[at]);
  } else {
    return keys[at];
  }
}

// `into` and `other`, both in ascending key order, as one list in that order; the counts of a
// key in both are merged.
template <typename Keys>
std::vector<PartialKey> merged_keys(std::vector<PartialKey>& into, Keys&& other) {
  std::vector<PartialKey> merged;
  merged.reserve(into.size() + other.size());
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < into.size() && o < other.size()) {
    const auto order = into[i].key <=> other[o].key;
    if (order < 0) {
      merged.push_back(std::move(into[i++]));
    } else if (order > 0) {
      merged.push_back(taken(std::forward<Keys>(other), o++));
    } else {
      merge_counts_into(into[i].counts, other[o].counts);
      // An rvalue `other` gives each key's counts back as soon as they are merged.
      if constexpr (std::is_rvalue_reference_v<Keys&&>) {
        other[o].counts = std::vector<std::uint32_t>();
      }
      merged.push_back(std::move(into[i]));
      ++i;
      ++o;
    }
  }
  while (i < into.size()) merged.push_back(std::move(into[i++]));
  while (o < other.size()) merged.push_back(taken(std::forward<Keys>(other), o++));
  return merged;
}

// The ascending union of two ascending lists of digests that share none.
std::vector<ReportDigest> merged_digests(const std::vector<ReportDigest>& left,
                                         const std::vector<ReportDigest>& right) {
  std::vector<ReportDigest> merged;
  merged.reserve(left.size() + right.size());
  std::size_t l = 0;
  std::size_t r = 0;
  while (l < left.size() && r < right.size()) {
    merged.push_back(right[r] < left[l] ? right[r++] : left[l++]);
  }
  merged.insert(merged.end(), left.begin() + static_cast<std::ptrdiff_t>(l), left.end());
  merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(r), right.end());
  return merged;
}

// Whether two ascending lists of digests share one.
bool share_a_digest(const std::vector<ReportDigest>& left, const std::vector<ReportDigest>& right) {
  std::size_t l = 0;
  std::size_t r = 0;
  while (l < left.size() && r < right.size()) {
    if (left[l] == right[r]) return true;
    if (left[l] < right[r]) {
      ++l;
    } else {
      ++r;
    }
  }
  return false;
}

template <typename Partial>
std::optional<PartialError> merge(PartialCalibration& into, Partial&& other) {
  if (into.clock_hz && other.clock_hz && *into.clock_hz != *other.clock_hz) {
    return PartialError::ClockMismatch;
  }
  if (share_a_digest(into.reports, other.reports)) return PartialError::AlreadyAdded;
  // The digests are merged first: running out of memory there leaves `into` as it was.
  auto reports = merged_digests(into.reports, other.reports);
  into.keys = merged_keys(into.keys, std::forward<Partial>(other).keys);
  into.reports = std::move(reports);
  if (!into.clock_hz) into.clock_hz = other.clock_hz;
  return std::nullopt;
}

}  // namespace

std::string_view message(PartialError error) noexcept {
  switch (error) {
    case PartialError::ClockMismatch:
      return message(CalibrationError::ClockMismatch);
    case PartialError::AlreadyAdded:
      return "profile already added";
  }
  return "unknown partial calibration error";
}

std::optional<PartialError> add_report(PartialCalibration& partial,
                                       const vessa_package::ProfileReport& report) {
  // A report at another clock is refused before its digest is taken.
  if (partial.clock_hz && *partial.clock_hz != report.clock_hz) return PartialError::ClockMismatch;
  return add_report(partial, report, report_digest(report));
}

std::optional<PartialError> add_report(PartialCalibration& partial,
                                       const vessa_package::ProfileReport& report,
                                       const ReportDigest& digest) {
  if (partial.clock_hz && *partial.clock_hz != report.clock_hz) return PartialError::ClockMismatch;
  const auto at = std::ranges::lower_bound(partial.reports, digest);
  if (at != partial.reports.end() && *at == digest) return PartialError::AlreadyAdded;
  const auto position = at - partial.reports.begin();
  CalibrationPool pool;
  // A fresh pool takes any clock.
  static_cast<void>(pool.add(report));
  auto keys = std::move(pool).take_keys();
  for (auto& key : keys) {
    std::ranges::sort(key.counts);
    // The pool gives every key room for many counts; a partial keeps 4 bytes a count.
    key.counts.shrink_to_fit();
  }
  partial.reports.reserve(partial.reports.size() + 1);
  partial.keys = merged_keys(partial.keys, std::move(keys));
  partial.reports.insert(partial.reports.begin() + position, digest);
  partial.clock_hz = report.clock_hz;
  return std::nullopt;
}

std::optional<PartialError> merge_partials(PartialCalibration& into,
                                           const PartialCalibration& other) {
  // A partial merged with itself shares its reports; one without reports adds nothing.
  if (&into == &other) {
    if (into.reports.empty()) return std::nullopt;
    return PartialError::AlreadyAdded;
  }
  return merge(into, other);
}

std::optional<PartialError> merge_partials(PartialCalibration& into, PartialCalibration&& other) {
  if (&into == &other) return merge_partials(into, std::as_const(other));
  return merge(into, std::move(other));
}

CalibrationResult finish_calibration(PartialCalibration partial, std::string_view target,
                                     std::string_view build_id) {
  if (!partial.clock_hz) return CalibrationError::NoProfiles;
  return finished_database(*partial.clock_hz, std::move(partial.keys), target, build_id);
}

}  // namespace vessa_profile
