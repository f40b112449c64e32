#include "accumulate.hpp"

#include <algorithm>
#include <charconv>

namespace vessa_profile {
namespace {

constexpr std::string_view no_kernel = "(no kernel)";
constexpr std::string_view missing = "(missing)";

// Writes `value` in plain decimal at `out` and returns the end.
char* write_decimal(char* out, char* limit, std::uint32_t value) noexcept {
  return std::to_chars(out, limit, value).ptr;
}

std::string decimal(std::uint32_t value) {
  NameBuffer buffer{};
  return {buffer.data(), write_decimal(buffer.data(), buffer.data() + buffer.size(), value)};
}

std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// The value of the first entry named `key`, or "(missing)".
std::string_view metadata_value(const vessa_package::ProfileStep& step,
                                std::string_view key) noexcept {
  const auto found =
      std::ranges::find_if(step.metadata, [&](const auto& entry) { return entry.name == key; });
  return found == step.metadata.end() ? missing : std::string_view(found->value);
}

}  // namespace

std::string_view group_name(const Query& query, std::uint32_t tile,
                            const vessa_package::CycleSample& sample, NameBuffer& buffer) noexcept {
  const auto& step = sample.step;
  char* const begin = buffer.data();
  char* const limit = buffer.data() + buffer.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Kernel:
      return step.kernel.empty() ? no_kernel : std::string_view(step.kernel);
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase: {
      constexpr std::string_view prefix = "phase ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, step.phase);
      *out++ = '/';
      out = write_decimal(out, limit, step.epoch);
      return {begin, out};
    }
    case GroupBy::Tile: {
      constexpr std::string_view prefix = "tile ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, tile);
      return {begin, out};
    }
    case GroupBy::Metadata:
      return metadata_value(step, metadata_key(query));
  }
  return {};
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const vessa_package::CycleSample& sample) {
  NameBuffer buffer{};
  GroupKey key{std::string(group_name(query, tile, sample, buffer)), {}};
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      key.dimensions.emplace("phase", decimal(sample.step.phase));
      key.dimensions.emplace("epoch", decimal(sample.step.epoch));
      break;
    case GroupBy::Tile:
      key.dimensions.emplace("physicalTile", decimal(tile));
      break;
    case GroupBy::Metadata:
      key.dimensions.emplace("metadataKey", metadata_key(query));
      key.dimensions.emplace("metadataValue", key.name);
      break;
  }
  return key;
}

void add_sample(GroupTable& groups, const Query& query, std::uint32_t tile,
                const vessa_package::CycleSample& sample, std::uint64_t offset,
                std::uint32_t duration) {
  // Look the group up by a view of its name: a revisited group costs one hash and no allocation.
  NameBuffer buffer{};
  auto found = groups.find(group_name(query, tile, sample, buffer));
  if (found == groups.end()) {
    GroupKey key = group_key(query, tile, sample);
    Accumulator created;
    created.dimensions = std::move(key.dimensions);
    created.first_offset = offset;
    found = groups.emplace(std::move(key.name), std::move(created)).first;
  }
  Accumulator& group = found->second;
  const std::uint64_t end = offset + duration;
  group.durations.push_back(duration);
  group.tiles.insert(tile);
  group.phases.emplace(sample.step.phase, sample.step.epoch);
  group.intervals.push_back({offset, end});
  group.work_cycles += duration;
  group.first_offset = std::min(group.first_offset, offset);
  group.last_offset = std::max(group.last_offset, end);
}

}  // namespace vessa_profile
