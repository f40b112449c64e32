// The common timeline: every tile's samples measured in cycles from one origin for the report.
//
// A sample's offset is (start_cycle - origin) modulo 2^32, widened to 64 bits; its end offset is
// offset + duration in 64 bits (it may exceed 2^32 - 1). A sample occupies [offset, end offset).
// That places a run shorter than one counter period (2^32 cycles, 2.3 s at 1.85 GHz); placing
// along each tile's execution order (Placement::ExecutionOrder) places runs of any length.
#pragma once

#include <cstdint>

#include "vessa_package/report.hpp"

namespace vessa_profile {

// The report's common cycle origin: the earliest of the tiles' first readings, with earlier and
// later judged on the 32-bit counter circle relative to the first tile that has a sample.
// 0 for a report without samples. Looks at one sample per tile.
[[nodiscard]] std::uint32_t cycle_origin(const vessa_package::ProfileReport& report) noexcept;

// The sample's offset on the timeline of a report whose origin is `origin`: always below 2^32.
[[nodiscard]] constexpr std::uint64_t timeline_offset(std::uint32_t start_cycle,
                                                      std::uint32_t origin) noexcept {
  return static_cast<std::uint32_t>(start_cycle - origin);
}

// How samples are placed on the common timeline.
enum class Placement : std::uint8_t {
  // timeline_offset: (start_cycle - origin) modulo 2^32, below 2^32. A run longer than one counter
  // period folds back onto its start.
  CounterPeriod,
  // Along each tile's execution order: a tile's first sample as CounterPeriod places it, every
  // later one at the offset of the sample before it on the tile plus the forward distance
  // (start_cycle - previous start_cycle) modulo 2^32. Right for a run of any length as long as
  // consecutive starts on a tile are less than 2^32 cycles apart. Offsets may exceed 2^32 - 1.
  ExecutionOrder,
};

// What a caller needs to warn that a report's timeline may be wrong, found by the same pass that
// places the samples. A sample is flagged when it goes backwards on its tile or hints at a run
// longer than one counter period: under CounterPeriod, when its offset is below that of the
// sample before it on the tile; under ExecutionOrder, when the forward distance from the previous
// start is 2^31 cycles or more (a start before the previous one reads as such a distance).
// A tile's first sample is never flagged.
struct TimelineCheck {
  // Flagged samples in the whole report, matched or not.
  std::uint64_t count = 0;
  // The first flagged sample in report order, when count > 0 (otherwise all 0): the index of its
  // tile in report.tiles, that tile's physical_tile, and its index in the tile's samples.
  std::uint64_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  std::uint64_t sample_index = 0;

  friend bool operator==(const TimelineCheck&, const TimelineCheck&) = default;
};

// `cycles` in milliseconds at `clock_hz`: cycles * 1000.0 / clock_hz in doubles, multiplied
// first. 0.0 when the clock is 0.
[[nodiscard]] double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

}  // namespace vessa_profile
