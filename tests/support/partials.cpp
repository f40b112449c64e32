#include "partials.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vessa_profile/partial_calibration.hpp"

namespace vessa_test {

namespace {

[[nodiscard]] vessa_profile::CalibrationError as_calibration_error(
    vessa_profile::PartialError error) {
  // The reports are distinct: only their clocks can keep them apart.
  if (error == vessa_profile::PartialError::AlreadyAdded) {
    throw std::logic_error("a report was refused as already added");
  }
  return vessa_profile::CalibrationError::ClockMismatch;
}

}  // namespace

std::vector<vessa_package::ProfileReport> distinct_reports(
    std::span<const vessa_package::ProfileReport> reports) {
  std::vector<vessa_package::ProfileReport> distinct;
  for (const auto& report : reports) {
    if (std::ranges::find(distinct, report) == distinct.end()) distinct.push_back(report);
  }
  return distinct;
}

vessa_profile::CalibrationResult calibrate_in_parts(
    std::span<const vessa_package::ProfileReport> reports, Source& source, std::string_view target,
    std::string_view build_id) {
  std::vector<vessa_profile::PartialCalibration> parts(1 + pick(source, 4));
  // The reports in a drawn order, each to a drawn partial.
  std::vector<std::size_t> order(reports.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[pick(source, i)]);
  for (const std::size_t index : order) {
    auto& part = parts[pick(source, parts.size())];
    if (const auto error = vessa_profile::add_report(part, reports[index])) {
      return as_calibration_error(*error);
    }
  }
  // Two drawn partials merge into one, copied or moved, until one is left.
  while (parts.size() > 1) {
    const std::size_t into = pick(source, parts.size());
    std::size_t from = pick(source, parts.size() - 1);
    if (from >= into) ++from;
    std::optional<vessa_profile::PartialError> error;
    if (pick(source, 2) == 0) {
      error = vessa_profile::merge_partials(parts[into], parts[from]);
    } else {
      error = vessa_profile::merge_partials(parts[into], std::move(parts[from]));
    }
    if (error) return as_calibration_error(*error);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(from));
  }
  return vessa_profile::finish_calibration(std::move(parts.front()), target, build_id);
}

}  // namespace vessa_test
