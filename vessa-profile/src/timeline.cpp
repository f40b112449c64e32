#include "vessa_profile/timeline.hpp"

#include <algorithm>
#include <cstdint>

namespace vessa_profile {

std::uint32_t cycle_origin(const vessa_package::ProfileReport& report) noexcept {
  // Each tile's first reading is compared with the first one seen, as a signed 32-bit distance on
  // the counter circle: a wrap between two tiles' first samples then reads as a small distance,
  // not as four thousand million cycles. With all first readings inside a window shorter than
  // 2^31 the result is the earliest of them, whatever the tile order.
  bool have_reference = false;
  std::uint32_t reference = 0;
  std::int32_t minimum_delta = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t first = tile.samples.front().start_cycle;
    if (!have_reference) {
      have_reference = true;
      reference = first;
      continue;  // the reference tile contributes a delta of 0
    }
    // Two's-complement reading of the modular difference (well defined since C++20).
    const auto delta = static_cast<std::int32_t>(first - reference);
    minimum_delta = std::min(minimum_delta, delta);
  }
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) return 0.0;
  // Multiply first, then divide: each step rounds once, and the order fixes the last bits.
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

}  // namespace vessa_profile
