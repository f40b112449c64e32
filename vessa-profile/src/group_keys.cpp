/*
 * Turns a sample into its group's identity, name and owned key, as the query's grouping directs.
 * Phase and tile names are formatted into a caller's buffer, while the others are views of
 * existing text. The key copies that name and adds dimension entries for phase, tile and metadata
 * groupings.
 */
#include "group_keys.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace vessa_profile {
namespace {

// Writes `value` in plain decimal at `out` and returns the end.
char* write_decimal(char* out, char* limit, std::uint32_t value) noexcept {
  // The longest name takes 6 + 10 + 1 + 10 = 27 of the buffer's 32 characters, so the error code
  // is not read. No terminator is written; the returned end alone bounds the text.
  return std::to_chars(out, limit, value).ptr;
}

}  // namespace

GroupIdentity group_identity(const Query& query, std::uint32_t tile,
                             const vessa_package::CycleSample& sample) noexcept {
  return with_grouping(query.group_by, [&](auto grouping) {
    return identity_as<decltype(grouping)::value>(query, tile, sample);
  });
}

std::string_view group_name(const Query& query, std::uint32_t tile,
                            const vessa_package::CycleSample& sample, NameBuffer& buffer) noexcept {
  const auto& step = sample.step;
  char* const begin = buffer.data();
  char* const limit = buffer.data() + buffer.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return kind_name(sample);
    case GroupBy::Kernel:
    case GroupBy::Operation:
    case GroupBy::Metadata:
      return group_identity(query, tile, sample).text;
    case GroupBy::Phase: {
      constexpr std::string_view prefix = "phase ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, step.phase);
      *out++ = '/';
      out = write_decimal(out, limit, step.epoch);
      // Phase 3 and epoch 12 give "phase 3/12", valid only while the caller's buffer lives
      // unchanged.
      return {begin, out};
    }
    case GroupBy::Tile: {
      constexpr std::string_view prefix = "tile ";
      char* out = std::ranges::copy(prefix, begin).out;
      out = write_decimal(out, limit, tile);
      return {begin, out};
    }
  }
  return {};
}

GroupKey group_key(const Query& query, std::uint32_t tile,
                   const vessa_package::CycleSample& sample) {
  NameBuffer buffer{};
  // Copied at once, since the view may point into the local buffer.
  GroupKey key{std::string(group_name(query, tile, sample, buffer)), {}};
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      key.dimensions.emplace("phase", std::to_string(sample.step.phase));
      key.dimensions.emplace("epoch", std::to_string(sample.step.epoch));
      break;
    case GroupBy::Tile:
      key.dimensions.emplace("physicalTile", std::to_string(tile));
      break;
    case GroupBy::Metadata:
      key.dimensions.emplace("metadataKey", metadata_key(query));
      // The name already is the metadata value, or "(missing)" when the step has no such entry.
      key.dimensions.emplace("metadataValue", key.name);
      break;
  }
  return key;
}

}  // namespace vessa_profile
