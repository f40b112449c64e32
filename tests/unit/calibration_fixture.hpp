// Samples and reports for the calibration tests: a compute sample of a kernel with metadata, a
// few distinct reports of one build, and the database of a calibration that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"

namespace vessa_calibration_test {

inline vessa_package::CycleSample compute(
    std::string kernel, std::uint32_t start, std::uint32_t end,
    std::vector<vessa_package::ProfileMetadata> metadata = {}) {
  vessa_package::CycleSample sample;
  sample.step.kind = vessa_package::ProfileStepKind::Compute;
  sample.step.kernel = std::move(kernel);
  sample.step.metadata = std::move(metadata);
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

// The database of a calibration that must succeed; an empty one, with a test failure, otherwise.
inline vessa_profile::CalibrationDatabase database_of(vessa_profile::CalibrationResult result) {
  auto* database = std::get_if<vessa_profile::CalibrationDatabase>(&result);
  if (database == nullptr) {
    ADD_FAILURE() << vessa_profile::message(std::get<vessa_profile::CalibrationError>(result));
    return {};
  }
  return std::move(*database);
}

// Four distinct reports at 5 Hz on two tiles each, sharing keys and holding keys of their own,
// with dimension entries in and out of name order.
inline std::vector<vessa_package::ProfileReport> four_reports() {
  std::vector<vessa_package::ProfileReport> reports;
  for (std::uint32_t r = 0; r < 4; ++r) {
    vessa_package::ProfileReport report{5, {{r, {}}, {r + 10, {}}}};
    for (std::uint32_t i = 0; i < 30; ++i) {
      report.tiles[i % 2].samples.push_back(
          compute(i % 3 == 0 ? "gemm" : "conv", i, i + 10 * r + i % 7,
                  {{"block", std::to_string(i % 4)}, {i % 5 == 0 ? "a" : "z", std::to_string(r)}}));
    }
    reports.push_back(report);
  }
  return reports;
}

}  // namespace vessa_calibration_test
