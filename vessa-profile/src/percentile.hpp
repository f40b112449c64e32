// Where the percentile rule reads, shared by the query summaries and calibration so that both can
// select the value in place instead of sorting a whole list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vessa_profile {

// The position that `percentile` reads in an ascending list of `size` elements, size > 0.
inline std::size_t percentile_index(std::size_t size, std::uint64_t percentage) noexcept {
  // Clamping keeps the index inside the list and the product far from overflow.
  const std::uint64_t clamped = std::min<std::uint64_t>(percentage, 100);
  return static_cast<std::size_t>((size - 1) * clamped / 100);
}

}  // namespace vessa_profile
