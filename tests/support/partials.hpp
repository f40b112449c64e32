// Calibration by partials, the way a pooled calibration runs it: reports added to several
// partials, the partials merged in some order, the result finished. Shared by the differential
// tests and the calibration fuzzer, which hold it to calibrate_profiles.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "generator.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"

namespace vessa_test {

// The reports without repeats, each at its first place. A partial counts a report once where
// calibrate_profiles counts a repeated one as often as it comes, so the two agree on these.
[[nodiscard]] std::vector<vessa_package::ProfileReport> distinct_reports(
    std::span<const vessa_package::ProfileReport> reports);

// The calibration of `reports` through partials: each report added to one of up to four partials
// in an order drawn from `source`; then either the partials merged pairwise in a drawn order and
// finished, or each split into two or three shards, every shard's partials merged and finished
// apart and the shards joined. The first add or merge that fails ends it with that error, as the
// calibration error of the same name; std::logic_error when a report is refused as already
// added, which distinct reports never are, or when the finished shards do not join.
[[nodiscard]] vessa_profile::CalibrationResult calibrate_in_parts(
    std::span<const vessa_package::ProfileReport> reports, Source& source, std::string_view target,
    std::string_view build_id);

}  // namespace vessa_test
