// Placing a report's samples on the timeline tile by tile, and checking the timeline on the way.
// Inline, so that a pass over millions of samples pays no call per sample; unchecked counter-period
// placement compiles to timeline_offset alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vessa_package/report.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_profile {

// The offset type that holds every offset under `Mode`.
template <Placement Mode>
using PlacedOffset =
    std::conditional_t<Mode == Placement::CounterPeriod, std::uint32_t, std::uint64_t>;

// Walks one report in report order: start_tile before each tile's samples, then place for each
// of its samples in list order. With `Checked` (always under ExecutionOrder) it also fills
// `check`.
template <Placement Mode, bool Checked>
struct Placer {
  static_assert(Checked || Mode == Placement::CounterPeriod);

  // The report's cycle_origin.
  std::uint32_t base = 0;
  TimelineCheck check;
  // Of the tile being walked: where it is in the report, and its sample before the current one
  // (before the first, a start reading and offset that give the first its timeline offset).
  std::uint64_t tile_index = 0;
  const vessa_package::TileProfile* tile = nullptr;
  std::uint32_t previous_start = 0;
  std::uint64_t previous_offset = 0;

  [[gnu::always_inline]] void start_tile(const vessa_package::ProfileReport& report,
                                         const vessa_package::TileProfile& next) noexcept {
    if constexpr (Checked) {
      tile_index = static_cast<std::uint64_t>(&next - report.tiles.data());
      tile = &next;
      previous_offset = 0;
    }
    if constexpr (Mode == Placement::ExecutionOrder) {
      if (!next.samples.empty()) {
        previous_start = next.samples.front().start_cycle;
        previous_offset = timeline_offset(previous_start, base);
      }
    }
  }

  // The offset of `sample`, the next one of the tile.
  [[gnu::always_inline]] std::uint64_t place(const vessa_package::CycleSample& sample) noexcept {
    if constexpr (Mode == Placement::CounterPeriod) {
      const std::uint64_t offset = timeline_offset(sample.start_cycle, base);
      if constexpr (Checked) {
        if (offset < previous_offset) [[unlikely]]
          flag(sample);
        previous_offset = offset;
      }
      return offset;
    } else {
      // The forward distance on the counter circle; the tile's first sample is 0 from itself.
      const auto distance = static_cast<std::uint32_t>(sample.start_cycle - previous_start);
      if (distance >= std::uint32_t{1} << 31U) [[unlikely]]
        flag(sample);
      previous_start = sample.start_cycle;
      previous_offset += distance;
      return previous_offset;
    }
  }

  // Counts `sample` of the current tile as flagged, noting it when it is the first.
  void flag(const vessa_package::CycleSample& sample) noexcept {
    if (check.count++ == 0) {
      check.tile_index = tile_index;
      check.physical_tile = tile->physical_tile;
      check.sample_index = static_cast<std::uint64_t>(&sample - tile->samples.data());
    }
  }
};

}  // namespace vessa_profile
