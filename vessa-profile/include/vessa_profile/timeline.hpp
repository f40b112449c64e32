// The common timeline: every tile's samples measured in cycles from one origin for the report.
//
// A sample's offset is (start_cycle - origin) modulo 2^32, widened to 64 bits; its end offset is
// offset + duration in 64 bits (it may exceed 2^32 - 1). A sample occupies [offset, end offset).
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

// `cycles` in milliseconds at `clock_hz`: cycles * 1000.0 / clock_hz in doubles, multiplied
// first. 0.0 when the clock is 0.
[[nodiscard]] double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

}  // namespace vessa_profile
