#include "vessa_profile/calibration.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessa_profile/grouping.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_profile {
namespace {

constexpr std::string_view invocations_name = "invocations";

// The invocation count a value text stands for: an optional "+" then decimal digits only, at
// most 2^32 - 1. Anything else, and 0, counts as one invocation.
std::uint32_t invocation_count(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars alone would accept a "-" sign and stop at the first non-digit.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count == 0) return 1;
  return count;
}

// The first "invocations" entry decides, even when its value is unusable.
std::uint32_t invocation_count(const vessa_package::ProfileStep& step) noexcept {
  const auto found = std::ranges::find_if(
      step.metadata, [](const auto& entry) { return entry.name == invocations_name; });
  return found == step.metadata.end() ? 1 : invocation_count(found->value);
}

bool is_dimension(std::string_view name) noexcept {
  return name != "reason" && name != "value" && name != invocations_name;
}

// A key as views into one step: the kernel and the dimension entries in ascending name order.
// Lets a revisited key be found without building its owned map.
struct KeyView {
  std::string_view kernel;
  std::span<const std::pair<std::string_view, std::string_view>> dimensions;
};

using Entries = std::vector<std::pair<std::string_view, std::string_view>>;

// Fills `entries` with the step's dimension entries in ascending name order, of a repeated name
// the last. Steps carry a handful of entries, so an insertion into the sorted list is cheapest;
// `entries` keeps its capacity from sample to sample.
void dimension_entries(const vessa_package::ProfileStep& step, Entries& entries) {
  entries.clear();
  for (const auto& entry : step.metadata) {
    if (!is_dimension(entry.name)) continue;
    const std::string_view name = entry.name;
    const auto at = std::ranges::lower_bound(entries, name, {}, &Entries::value_type::first);
    if (at != entries.end() && at->first == name) {
      at->second = entry.value;
    } else {
      entries.insert(at, {name, entry.value});
    }
  }
}

// The same order as CalibrationKey's own: kernel, then the entries one by one, names before
// values, a shorter list first when all compared entries are equal.
std::strong_ordering compare(const KeyView& view, const CalibrationKey& key) noexcept {
  if (const auto by_kernel = view.kernel <=> std::string_view(key.kernel); by_kernel != 0) {
    return by_kernel;
  }
  auto left = view.dimensions.begin();
  auto right = key.dimensions.begin();
  for (; left != view.dimensions.end() && right != key.dimensions.end(); ++left, ++right) {
    if (const auto by_name = left->first <=> std::string_view(right->first); by_name != 0) {
      return by_name;
    }
    if (const auto by_value = left->second <=> std::string_view(right->second); by_value != 0) {
      return by_value;
    }
  }
  if (left != view.dimensions.end()) return std::strong_ordering::greater;
  if (right != key.dimensions.end()) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

// Orders owned keys among themselves and against views, so the map can be searched by a view.
struct KeyOrder {
  using is_transparent = void;
  bool operator()(const CalibrationKey& left, const CalibrationKey& right) const noexcept {
    return left < right;
  }
  bool operator()(const KeyView& left, const CalibrationKey& right) const noexcept {
    return compare(left, right) < 0;
  }
  bool operator()(const CalibrationKey& left, const KeyView& right) const noexcept {
    return compare(right, left) > 0;
  }
};

CalibrationKey owned_key(const KeyView& view) {
  CalibrationKey key{std::string(view.kernel), {}};
  for (const auto& [name, value] : view.dimensions) {
    key.dimensions.emplace_hint(key.dimensions.end(), name, value);
  }
  return key;
}

// Cycles per invocation, rounded up, so a merged step never reads as faster than it was.
std::uint32_t per_invocation(std::uint32_t cycles, std::uint32_t invocations) noexcept {
  return cycles / invocations + (cycles % invocations != 0 ? 1U : 0U);
}

}  // namespace

std::string_view message(CalibrationError error) noexcept {
  switch (error) {
    case CalibrationError::NoProfiles:
      return "at least one profile is required";
    case CalibrationError::ClockMismatch:
      return "profile clock frequencies differ";
  }
  return "unknown calibration error";
}

CalibrationResult calibrate_profiles(std::span<const vessa_package::ProfileReport> reports,
                                     std::string_view target, std::string_view build_id) {
  if (reports.empty()) return CalibrationError::NoProfiles;
  const std::uint64_t clock_hz = reports.front().clock_hz;
  if (std::ranges::any_of(reports,
                          [&](const auto& report) { return report.clock_hz != clock_hz; })) {
    return CalibrationError::ClockMismatch;
  }

  // An ordered map: the measurements come out in key order, whatever order the samples came in.
  std::map<CalibrationKey, std::vector<std::uint32_t>, KeyOrder> groups;
  Entries entries;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& step = sample.step;
        if (step.kind != vessa_package::ProfileStepKind::Compute || step.kernel.empty()) continue;
        dimension_entries(step, entries);
        const KeyView view{step.kernel, entries};
        auto found = groups.find(view);
        if (found == groups.end())
          found = groups.emplace(owned_key(view), std::vector<std::uint32_t>{}).first;
        found->second.push_back(per_invocation(duration(sample), invocation_count(step)));
      }
    }
  }

  CalibrationDatabase database;
  database.target = std::string(target);
  database.build_id = std::string(build_id);
  database.clock_hz = clock_hz;
  database.measurements.reserve(groups.size());
  for (auto& [key, cycles] : groups) {
    std::ranges::sort(cycles);
    database.measurements.push_back({key, cycles.size(), cycles.front(), percentile(cycles, 50),
                                     percentile(cycles, 95), cycles.back()});
  }
  return database;
}

}  // namespace vessa_profile
