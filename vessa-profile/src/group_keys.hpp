// Group keys: what tells the groups of one query apart, read off a sample without building a
// name, and the name and dimension entries a group receives when it is created.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_profile {

// The group names of a sample without a kernel and of a step without the grouping's metadata entry.
inline constexpr std::string_view no_kernel = "(no kernel)";
inline constexpr std::string_view missing_value = "(missing)";

// What tells the groups of one query apart, read off a sample without building its name. For
// kernel, operation and metadata groups it is the group name itself (a view into the sample or
// of a constant text); for kind, phase and tile groups a number, which is formatted into a name
// only when its group is created. Equal identities mean equal group names and the other way round.
struct GroupIdentity {
  std::string_view text;
  std::uint64_t number = 0;

  friend bool operator==(const GroupIdentity&, const GroupIdentity&) = default;
};

// The identity of the group of `sample` (held by physical tile `tile`) under the query's group_by
// and metadata_key. Allocates nothing.
[[nodiscard]] GroupIdentity group_identity(const Query& query, std::uint32_t tile,
                                           const vessa_package::CycleSample& sample) noexcept;

// A group's name and dimension entries.
struct GroupKey {
  std::string name;
  std::map<std::string, std::string> dimensions;
};

// The group of `sample` (held by physical tile `tile`) under the query's group_by and
// metadata_key, as freshly owned values.
[[nodiscard]] GroupKey group_key(const Query& query, std::uint32_t tile,
                                 const vessa_package::CycleSample& sample);

// Room for the longest formatted name, "phase 4294967295/4294967295".
using NameBuffer = std::array<char, 32>;

// The group name of `sample`, as group_key would give it, without allocating: the view refers
// into the sample, into `buffer`, or to a constant text.
[[nodiscard]] std::string_view group_name(const Query& query, std::uint32_t tile,
                                          const vessa_package::CycleSample& sample,
                                          NameBuffer& buffer) noexcept;

// The metadata name that the query groups by; empty when it names none.
inline std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// The value of the first entry named `key`, or "(missing)".
inline std::string_view metadata_value(const vessa_package::ProfileStep& step,
                                       std::string_view key) noexcept {
  for (const auto& entry : step.metadata) {
    if (entry.name == key) return entry.value;
  }
  return missing_value;
}

// Whether `Grouping` tells groups apart by a number rather than a text.
template <GroupBy Grouping>
inline constexpr bool numbered_grouping =
    Grouping == GroupBy::Kind || Grouping == GroupBy::Phase || Grouping == GroupBy::Tile;

// Calls `work` with std::integral_constant<GroupBy, G> for G = `group_by`, so that code made once
// per grouping is chosen by this one switch. A value outside the enumeration calls nothing and
// gives a value-initialised result.
template <typename Work>
decltype(auto) with_grouping(GroupBy group_by, Work&& work) {
  using Result = decltype(work(std::integral_constant<GroupBy, GroupBy::Kind>{}));
  switch (group_by) {
    case GroupBy::Kind:
      return work(std::integral_constant<GroupBy, GroupBy::Kind>{});
    case GroupBy::Kernel:
      return work(std::integral_constant<GroupBy, GroupBy::Kernel>{});
    case GroupBy::Operation:
      return work(std::integral_constant<GroupBy, GroupBy::Operation>{});
    case GroupBy::Phase:
      return work(std::integral_constant<GroupBy, GroupBy::Phase>{});
    case GroupBy::Tile:
      return work(std::integral_constant<GroupBy, GroupBy::Tile>{});
    case GroupBy::Metadata:
      return work(std::integral_constant<GroupBy, GroupBy::Metadata>{});
  }
  if constexpr (!std::is_void_v<Result>) return Result{};
}

// The identity of the sample's group under `Grouping`, the query's group_by.
template <GroupBy Grouping>
[[gnu::always_inline]] inline GroupIdentity identity_as(
    const Query& query, std::uint32_t tile, const vessa_package::CycleSample& sample) noexcept {
  const auto& step = sample.step;
  if constexpr (Grouping == GroupBy::Kind) {
    return {{}, static_cast<std::uint64_t>(kind_of(sample))};
  } else if constexpr (Grouping == GroupBy::Kernel) {
    // The pointer and the size chosen apart, as plain values, so that the compiler selects them
    // with conditional moves: about half the samples of a report have no kernel, in no
    // predictable order, and a branch would be mispredicted.
    const bool none = step.kernel.empty();
    const char* const data = none ? no_kernel.data() : step.kernel.data();
    const std::size_t size = none ? no_kernel.size() : step.kernel.size();
    return {{data, size}, 0};
  } else if constexpr (Grouping == GroupBy::Operation) {
    return {step.operation, 0};
  } else if constexpr (Grouping == GroupBy::Phase) {
    return {{}, std::uint64_t{step.phase} << 32U | step.epoch};
  } else if constexpr (Grouping == GroupBy::Tile) {
    return {{}, tile};
  } else {
    return {metadata_value(step, metadata_key(query)), 0};
  }
}

}  // namespace vessa_profile
