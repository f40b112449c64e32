/*
 * Runs a calibration through partials whose number, contents, merge order and sharding are all
 * decided by draws from one `Source`. Reports pass from a shuffled index list into partials,
 * through merge_down to a single partial, and from there to the finished result, directly or by
 * way of joined shards. The outcome depends on the order of the draws, so adding, removing or
 * moving a `pick` call changes the case a given source stands for.
 */
#include "partials.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "vessa_profile/partial_calibration.hpp"

namespace vessa_test {

namespace {

// Whatever is not AlreadyAdded becomes ClockMismatch, so a further PartialError value would need
// its own branch here.
[[nodiscard]] vessa_profile::CalibrationError as_calibration_error(
    vessa_profile::PartialError error) {
  // The reports are distinct: only their clocks can keep them apart.
  if (error == vessa_profile::PartialError::AlreadyAdded) {
    throw std::logic_error("a report was refused as already added");
  }
  return vessa_profile::CalibrationError::ClockMismatch;
}

// Two drawn partials merge into one, copied or moved, until one is left.
[[nodiscard]] std::optional<vessa_profile::PartialError> merge_down(
    std::vector<vessa_profile::PartialCalibration>& parts, Source& source) {
  while (parts.size() > 1) {
    // The second draw comes from one index fewer and steps over `into`, so a partial is not merged
    // with itself. With three parts and `into` 1, a draw of 0 stays 0 and a draw of 1 becomes 2.
    const std::size_t into = pick(source, parts.size());
    std::size_t from = pick(source, parts.size() - 1);
    if (from >= into) ++from;
    std::optional<vessa_profile::PartialError> error;
    if (pick(source, 2) == 0) {
      error = vessa_profile::merge_partials(parts[into], parts[from]);
    } else {
      error = vessa_profile::merge_partials(parts[into], std::move(parts[from]));
    }
    if (error) return error;
    // The source partial goes whether it was copied or moved from. Later elements shift down, so
    // both indices are drawn afresh in the next round.
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(from));
  }
  return std::nullopt;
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
  // One to four partials, so `parts.front()` exists later even without reports.
  std::vector<vessa_profile::PartialCalibration> parts(1 + pick(source, 4));
  // The reports in a drawn order, each to a drawn partial.
  std::vector<std::size_t> order(reports.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A Fisher-Yates shuffle: position i - 1 swaps with one of 0 to i - 1.
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[pick(source, i)]);
  for (const std::size_t index : order) {
    auto& part = parts[pick(source, parts.size())];
    if (const auto error = vessa_profile::add_report(part, reports[index])) {
      return as_calibration_error(*error);
    }
  }
  // Unsplit, or split into drawn shards that are merged and finished apart, then joined.
  const std::size_t shards = 1 + pick(source, 3);
  if (shards == 1) {
    if (const auto error = merge_down(parts, source)) return as_calibration_error(*error);
    return vessa_profile::finish_calibration(std::move(parts.front()), target, build_id);
  }
  std::vector<std::vector<vessa_profile::PartialCalibration>> by_shard(shards);
  for (auto& part : parts) {
    auto split = vessa_profile::split_partial(std::move(part), shards);
    // Piece i of every partial goes to shard i, which leaves each shard with one piece per partial
    // and so something to finish.
    for (std::size_t i = 0; i < shards; ++i) by_shard[i].push_back(std::move(split[i]));
  }
  std::vector<vessa_profile::CalibrationDatabase> databases;
  for (auto& shard_parts : by_shard) {
    if (const auto error = merge_down(shard_parts, source)) return as_calibration_error(*error);
    auto result =
        vessa_profile::finish_calibration(std::move(shard_parts.front()), target, build_id);
    if (const auto* error = std::get_if<vessa_profile::CalibrationError>(&result)) return *error;
    databases.push_back(std::move(std::get<vessa_profile::CalibrationDatabase>(result)));
  }
  auto joined = vessa_profile::join_shards(std::move(databases));
  if (!joined) throw std::logic_error("the finished shards of one pool did not join");
  return std::move(*joined);
}

}  // namespace vessa_test
