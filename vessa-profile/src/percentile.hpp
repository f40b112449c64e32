// Where the percentile rule reads, shared by the query summaries and calibration so that both can
// select the value in place instead of sorting a whole list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vessa_profile {

// The position that `percentile` reads in an ascending list of `size` elements, size > 0.
inline std::size_t percentile_index(std::size_t size, std::uint64_t percentage) noexcept {
  // Clamping keeps the index inside the list and the product far from overflow.
  const std::uint64_t clamped = std::min<std::uint64_t>(percentage, 100);
  return static_cast<std::size_t>((size - 1) * clamped / 100);
}

// A position of an ascending order, located among counted ranges of values: the range that
// holds it and its position among that range's values.
struct CountedPosition {
  std::uint32_t range = 0;
  std::size_t within = 0;
};

// Locates `positions`, ascending and each below the sum of `counts`, where counts[r] values lie in
// range r and every range holds smaller values than the ranges after it: a radix selection's
// step from counts to the ranges worth gathering.
inline std::array<CountedPosition, 2> locate(std::span<const std::uint32_t> counts,
                                             std::array<std::size_t, 2> positions) noexcept {
  std::array<CountedPosition, 2> located{};
  std::size_t before = 0;
  std::uint32_t range = 0;
  for (std::size_t p = 0; p < positions.size(); ++p) {
    while (before + counts[range] <= positions[p]) before += counts[range++];
    located[p] = {range, positions[p] - before};
  }
  return located;
}

// The value at `position` of the ascending order of `values`, which it reorders.
inline std::uint32_t select_at(std::vector<std::uint32_t>& values, std::size_t position) {
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(position);
  std::ranges::nth_element(values, nth);
  return *nth;
}

}  // namespace vessa_profile
