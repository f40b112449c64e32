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

// The colours of the charts' series: a palette whose colours stay distinguishable with
// red-green and blue-yellow colour blindness. Series beyond it are drawn as "other groups".
[[nodiscard]] std::span<const std::string_view> series_colours();

// A colour of series_colours() for each of `names`, in order, chosen by the name itself so that
// a group keeps its colour from page to page whatever its rank; two names that want one colour
// go to the next free one, the earlier name first. Names beyond the palette get other_colour.
[[nodiscard]] std::vector<std::string_view> group_colours(std::span<const std::string> names);

// The colour of each step kind in the by-kind pictures, indexed by StepKind's value.
[[nodiscard]] std::string_view kind_colour(vessa_profile::StepKind kind);

// The colour of tile time that no matched sample covers, in every picture.
inline constexpr std::string_view uncovered_colour = "#e8e8e8";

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

// Stacked bars of the average number of tiles per bucket, one colour per series, over the
// profile span, titled `title` for screen readers; the x axis in milliseconds and cycles (cycles
// only for a clock of 0).
[[nodiscard]] std::string activity_chart(const vessa_profile::ActivityBuckets& buckets,
                                         std::uint64_t clock_hz,
                                         std::span<const ChartSeries> series,
                                         std::string_view title);

// Which step kinds a picture counts as busy, indexed by StepKind's value.
using BusyKinds = std::array<bool, vessa_profile::step_kind_count>;

// "compute and exchange": the kinds set in `kinds`, joined for a sentence.
[[nodiscard]] std::string busy_kinds_text(const BusyKinds& kinds);

// The tiles-over-time heat map: a row per tile (bands of adjacent tiles on large reports),
// columns of time, each cell coloured by the share of its covered tile cycles that were busy, on a
// perceptually even scale: samples of work kinds (compute, exchange) count as busy, and waiting
// ones (synchronization, idle) too when `busy` holds either, so that a tile waiting at a barrier
// is dark where the tile it waits for is bright. Cells that no matched sample covers stand apart in
// grey, and cells covered in part fade towards it. The title names `busy`, and each cell's title
// gives its shares of work, waiting and no sample. A colour scale follows.
[[nodiscard]] std::string heat_map(const vessa_profile::ActivityBuckets& buckets,
                                   std::uint64_t clock_hz,
                                   std::span<const vessa_profile::TileActivity> tiles,
                                   const BusyKinds& busy);

// The heat map's colour scale, from no sample through 0 % to 100 % busy.
[[nodiscard]] std::string heat_scale();

// Bars of a group's samples per power-of-two length bucket, from the shortest to the longest
// bucket that holds any.
[[nodiscard]] std::string duration_histogram(
    std::string_view colour,
    const std::array<std::uint64_t, vessa_profile::duration_bucket_count>& counts);

}  // namespace vessa_cli
