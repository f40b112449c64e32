// The charts of the HTML report, drawn as inline SVG: exact values in each mark's <title>, so that
// hovering shows them without any script; axes with units; colours that stay apart in the common
// forms of colour blindness.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_profile/activity.hpp"

namespace vessa_cli {

// The colours of the charts' series, in order: a palette whose colours stay distinguishable with
// red-green and blue-yellow colour blindness. Series beyond it are drawn as "other groups".
[[nodiscard]] std::span<const std::string_view> series_colours();

// The colour of "other groups": all matched samples outside the series shown.
inline constexpr std::string_view other_colour = "#bbbbbb";

// One stacked series of the activity chart: its name, colour and busy cycles per bucket.
struct ChartSeries {
  std::string name;
  std::string_view colour;
  std::vector<std::uint64_t> busy_cycles;
};

// `text` escaped as vessa_io::safe_text escapes it, and then the characters that HTML and SVG give
// a meaning (& < > " ') escaped, so that the page is well-formed UTF-8 whatever the text holds.
[[nodiscard]] std::string html_escape(std::string_view text);

// Stacked bars of the average number of active tiles per bucket, one colour per series, over the
// profile span; the x axis in milliseconds and cycles (cycles only for a clock of 0).
[[nodiscard]] std::string activity_chart(const vessa_profile::ActivityBuckets& buckets,
                                         std::uint64_t clock_hz,
                                         std::span<const ChartSeries> series);

// The tiles-over-time heat map: rows of tiles (bands of adjacent tiles on large reports), columns
// of time, each cell coloured by the share of its tile cycles that were busy, on a perceptually
// even scale; idle cells stand apart in grey. A colour scale follows.
[[nodiscard]] std::string heat_map(const vessa_profile::ActivityBuckets& buckets,
                                   std::uint64_t clock_hz,
                                   std::span<const vessa_profile::TileActivity> tiles);

// The heat map's colour scale, from idle through 0 % to 100 % busy.
[[nodiscard]] std::string heat_scale();

// Bars of a group's samples per power-of-two length bucket, from the shortest to the longest
// bucket that holds any.
[[nodiscard]] std::string duration_histogram(
    std::string_view colour,
    const std::array<std::uint64_t, vessa_profile::duration_bucket_count>& counts);

}  // namespace vessa_cli
