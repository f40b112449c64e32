// The identity of a report: MurmurHash3_x64_128 of a canonical byte stream of its whole content,
// written field by field in the order docs/partial-format.md gives. Every field goes in as its
// little-endian bytes, every text and list after its length as a LEB128 number, so that
// different reports never write the same stream.
#include <cstdint>

#include "murmur_hash.hpp"
#include "vessa_profile/partial_calibration.hpp"

namespace vessa_profile {
namespace {

void put_step(MurmurHash128& hash, const vessa_package::ProfileStep& step) {
  hash.put_le(step.local_index);
  hash.put_le(step.phase);
  hash.put_le(step.epoch);
  hash.put_prefixed_text(step.operation);
  hash.put_le(static_cast<std::uint8_t>(step.kind));
  hash.put_prefixed_text(step.kernel);
  hash.put_number(step.metadata.size());
  for (const auto& entry : step.metadata) {
    hash.put_prefixed_text(entry.name);
    hash.put_prefixed_text(entry.value);
  }
  hash.put_number(step.exchange_activities.size());
  for (const auto& activity : step.exchange_activities) {
    hash.put_le(static_cast<std::uint8_t>(activity.kind));
    hash.put_le(activity.start_cycle);
    hash.put_le(activity.end_cycle);
  }
  hash.put_le(step.exchange_event_cycles);
}

}  // namespace

ReportDigest report_digest(const vessa_package::ProfileReport& report) {
  MurmurHash128 hash;
  hash.put_le(report.clock_hz);
  hash.put_number(report.tiles.size());
  for (const auto& tile : report.tiles) {
    hash.put_le(tile.physical_tile);
    hash.put_number(tile.samples.size());
    for (const auto& sample : tile.samples) {
      hash.put_le(sample.start_cycle);
      hash.put_le(sample.end_cycle);
      put_step(hash, sample.step);
    }
  }
  const auto value = hash.finish();
  return {value.first, value.second};
}

}  // namespace vessa_profile
