// Group keys and the running state of each group during one query.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/grouping.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_profile {

// The running state of one group: the state -> add -> finalize pattern's state. Distributive
// values run as scalars; durations and intervals are kept whole for the percentiles and the union.
struct Accumulator {
  // The dimension entries of the sample that created the group.
  std::map<std::string, std::string> dimensions;
  // Every added sample's duration, in the order added.
  std::vector<std::uint32_t> durations;
  // Distinct physical tiles.
  std::set<std::uint32_t> tiles;
  // Distinct (phase, epoch) pairs.
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  // Every added sample's [offset, offset + duration), in the order added.
  std::vector<Interval> intervals;
  // Sum of the durations.
  std::uint64_t work_cycles = 0;
  // Smallest offset added.
  std::uint64_t first_offset = 0;
  // Largest end offset added.
  std::uint64_t last_offset = 0;
};

// Hashes names so that a group can be found by a string_view without building a std::string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// The group table: group name to accumulator. Its iteration order never reaches a result.
using GroupTable = std::unordered_map<std::string, Accumulator, NameHash, std::equal_to<>>;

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

// Adds one matched sample to its group, creating the group on first sight. `offset` and
// `duration` are the ones the sample was matched with. Allocates only when it creates a group or
// a container grows.
void add_sample(GroupTable& groups, const Query& query, std::uint32_t tile,
                const vessa_package::CycleSample& sample, std::uint64_t offset,
                std::uint32_t duration);

}  // namespace vessa_profile
