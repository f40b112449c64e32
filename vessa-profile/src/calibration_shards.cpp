// Sharded calibration: keys spread over shards by a stable hash, and the shards' databases joined
// back into one. Each measurement depends on its key's counts alone, so finishing the shards
// apart changes nothing in it.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "murmur_hash.hpp"
#include "vessa_profile/partial_calibration.hpp"

namespace vessa_profile {

std::size_t key_shard(const CalibrationKey& key, std::size_t shards) noexcept {
  if (shards <= 1) return 0;
  MurmurHash128 hash;
  hash.put_prefixed_text(key.kernel);
  hash.put_number(key.dimensions.size());
  for (const auto& [name, value] : key.dimensions) {
    hash.put_prefixed_text(name);
    hash.put_prefixed_text(value);
  }
  return static_cast<std::size_t>(hash.finish().first % shards);
}

std::vector<PartialCalibration> split_partial(PartialCalibration partial, std::size_t shards) {
  std::vector<PartialCalibration> split(std::max<std::size_t>(shards, 1));
  for (auto& shard : split) {
    shard.clock_hz = partial.clock_hz;
    shard.reports = partial.reports;
  }
  // Keys leave in ascending order, so every shard's keys ascend too.
  for (auto& key : partial.keys) {
    split[key_shard(key.key, split.size())].keys.push_back(std::move(key));
  }
  return split;
}

std::optional<CalibrationDatabase> join_shards(std::vector<CalibrationDatabase> shards) {
  if (shards.empty()) return std::nullopt;
  CalibrationDatabase joined = std::move(shards.front());
  for (std::size_t i = 1; i < shards.size(); ++i) {
    auto& shard = shards[i];
    if (shard.schema_version != joined.schema_version || shard.target != joined.target ||
        shard.build_id != joined.build_id || shard.clock_hz != joined.clock_hz) {
      return std::nullopt;
    }
    joined.measurements.insert(joined.measurements.end(),
                               std::make_move_iterator(shard.measurements.begin()),
                               std::make_move_iterator(shard.measurements.end()));
  }
  auto& measurements = joined.measurements;
  std::ranges::sort(measurements, {}, &CalibrationMeasurement::key);
  const auto repeated = std::ranges::adjacent_find(
      measurements, {}, [](const CalibrationMeasurement& m) -> const auto& { return m.key; });
  if (repeated != measurements.end()) return std::nullopt;
  return joined;
}

}  // namespace vessa_profile
