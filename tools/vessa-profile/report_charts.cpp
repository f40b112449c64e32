/*
 * Turns activity counts into SVG text: stacked bars over time, a heat map of tiles against time
 * with its colour scale, and a histogram of sample lengths. The functions outside the unnamed
 * namespace build and return strings, and nothing is kept between calls. Each chart first settles
 * its scale, then appends its parts in paint order, since later SVG elements cover earlier ones.
 * The two time charts share the plot constants and time_axis, so equal spans line up when one
 * stands above the other. A value axis and its bars must use the same maximum, taken from
 * axis_maximum, which is above 0 and so can be divided by.
 */
#include "report_charts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "table_format.hpp"
#include "vessa_io/text.hpp"

namespace vessa_cli {

namespace {

using vessa_profile::ActivityBuckets;

// Colours that stay apart for the common forms of colour blindness, strongest first.
constexpr std::string_view palette[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7",
                                        "#56b4e9", "#d55e00", "#f0e442", "#000000"};

// A perceptually even scale from dark violet to yellow, readable in grey and with colour
// blindness: nine stops, interpolated between.
constexpr std::array<std::array<int, 3>, 9> heat_stops = {{{68, 1, 84},
                                                           {71, 45, 123},
                                                           {59, 82, 139},
                                                           {44, 114, 142},
                                                           {33, 145, 140},
                                                           {40, 174, 128},
                                                           {94, 201, 98},
                                                           {173, 220, 48},
                                                           {253, 231, 37}}};

// The plot area of the time charts, in SVG units.
constexpr double plot_left = 64;
// A cycle count c of a chart spanning s cycles lies at plot_left + plot_width * c / s. Bars, cells
// and ticks must all use this mapping to stay aligned.
constexpr double plot_width = 880;
// The last tick may stand on the plot's right edge with its label centred on it, so half of that
// label reaches into this margin.
constexpr double plot_right = 24;
// Holds what time_axis writes below the plot: tick labels at 18, cycle labels at 31 and the title
// at 50. Moving any of these lower needs more height here.
constexpr double axis_height = 58;

using Rgb = std::array<double, 3>;

// "#rrggbb" of a colour whose channels run from 0 to 255.
[[nodiscard]] std::string hex_colour(const Rgb& rgb) {
  // The channels must lie within 0 to 255 already: the format pads to two digits but does not cut,
  // so 256 would give three and spoil the colour.
  return fmt::format("#{:02x}{:02x}{:02x}", std::lround(rgb[0]), std::lround(rgb[1]),
                     std::lround(rgb[2]));
}

// The colour of a busy share from 0 to 1 on the heat scale.
[[nodiscard]] Rgb heat_rgb(double share) {
  // A share of 0.3 gives position 2.4, so 0.4 of the way from stop 2 to stop 3: red is 59 * 0.6 +
  // 44 * 0.4 = 53.
  const double position = std::clamp(share, 0.0, 1.0) * static_cast<double>(heat_stops.size() - 1);
  // Keeps low + 1 inside the table: a share of 1 gives position 8, which becomes low 7 with t = 1
  // and so the last stop exactly.
  const auto low = std::min(static_cast<std::size_t>(position), heat_stops.size() - 2);
  const double t = position - static_cast<double>(low);
  Rgb rgb{};
  for (std::size_t c = 0; c < 3; ++c) {
    rgb[c] = heat_stops[low][c] * (1 - t) + heat_stops[low + 1][c] * t;
  }
  return rgb;
}

[[nodiscard]] std::string heat_colour(double share) { return hex_colour(heat_rgb(share)); }

// A heat-map cell: the colour of the busy share of the cycles that samples covered, faded towards
// the colour of uncovered time by the share that none covered, so that a tile that waited stays
// dark and one that had nothing to do greys out.
[[nodiscard]] std::string cell_colour(std::uint64_t busy, std::uint64_t covered,
                                      std::uint64_t capacity) {
  // With nothing covered there is no share to compute and the division below would be by zero. The
  // cell takes the flat colour that heat_scale labels "no sample".
  if (covered == 0) return std::string(uncovered_colour);
  const Rgb base = heat_rgb(static_cast<double>(busy) / static_cast<double>(covered));
  // Overlapping samples can cover more than the capacity, where the unsigned subtraction would
  // wrap, so such a cell is not faded. With busy 250, covered 250 and capacity 1000, the base is
  // full yellow and 0.75 of grey is mixed in, giving #ede8b7.
  const double uncovered =
      capacity <= covered ? 0.0
                          : static_cast<double>(capacity - covered) / static_cast<double>(capacity);
  constexpr Rgb grey = {0xe8, 0xe8, 0xe8};
  Rgb rgb{};
  for (std::size_t c = 0; c < 3; ++c) rgb[c] = base[c] * (1 - uncovered) + grey[c] * uncovered;
  return hex_colour(rgb);
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `count` parts.
[[nodiscard]] double nice_step(double range, double count) {
  // An empty range has no logarithm. The step of 1 also gives an all-zero chart an axis from 0 to
  // 1.
  if (range <= 0) return 1;
  const double rough = range / count;
  // The largest power of ten not above the rough step. A range of 880 in 5 parts gives rough 176
  // and power 100; 1 * 100 is too small, so the step is 200.
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  // Reached when the rough step is more than 5 times the power: 0.7 gives a step of 1.
  return 10 * power;
}

// Decimals enough to tell ticks `step` apart.
[[nodiscard]] int decimals_for(double step) {
  // A step of 0.5 needs one decimal and 0.05 needs two. The small subtraction keeps rounding in
  // the logarithm from adding a decimal at exact powers such as 0.01.
  return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

// Milliseconds of `cycles` at `clock_hz`, for labels.
[[nodiscard]] double milliseconds(double cycles, std::uint64_t clock_hz) {
  // The clock must not be 0; callers test for that first and fall back to cycles.
  return cycles * 1000.0 / static_cast<double>(clock_hz);
}

// "0.500–0.750 ms, cycles 750,000–1,125,000": where a bucket or column lies.
[[nodiscard]] std::string time_range(std::uint64_t start, std::uint64_t end,
                                     std::uint64_t clock_hz) {
  // Without a clock, cycles are the only unit. In both forms `end` is exclusive, the cycle at
  // which the next bucket or column starts.
  if (clock_hz == 0) return fmt::format("cycles {}–{}", grouped(start), grouped(end));
  return fmt::format(
      "{:.4f}–{:.4f} ms, cycles {}–{}", milliseconds(static_cast<double>(start), clock_hz),
      milliseconds(static_cast<double>(end), clock_hz), grouped(start), grouped(end));
}

// The time axis under a plot of `height` that starts at `top`: ticks at round milliseconds
// (round cycles for a clock of 0), each labelled in milliseconds above and cycles below.
void time_axis(std::string& out, std::uint64_t span, std::uint64_t clock_hz, double top,
               double height) {
  const double bottom = top + height;
  out += fmt::format(R"~(<line class="axis" x1="{}" y1="{}" x2="{}" y2="{}"/>)~", plot_left, bottom,
                     plot_left + plot_width, bottom);
  // An empty timeline gets the base line alone, without ticks or title, because the tick positions
  // divide by the span.
  if (span == 0) return;
  // Ticks are chosen in the unit that is shown. 4,500,000 cycles at 1.5 GHz are 3 ms, an eighth of
  // that is 0.375, and the step becomes 0.5 ms, giving seven ticks from 0.0 to 3.0.
  const double span_units =
      clock_hz == 0 ? static_cast<double>(span) : milliseconds(static_cast<double>(span), clock_hz);
  const double step = nice_step(span_units, 8);
  const int decimals = decimals_for(step);
  // Each tick is computed from its index rather than by adding steps up, so rounding errors do not
  // grow along the axis.
  for (int i = 0;; ++i) {
    const double value = step * i;
    // The tolerance keeps the tick that falls exactly on the end when rounding puts it a hair
    // beyond.
    if (value > span_units * (1 + 1e-12)) break;
    // Back to cycles, in which the plot is measured, so that ticks and bars share one mapping.
    const double cycles = clock_hz == 0 ? value : value * static_cast<double>(clock_hz) / 1000.0;
    const double x = plot_left + plot_width * cycles / static_cast<double>(span);
    out += fmt::format(R"~(<line class="tick" x1="{:.1f}" y1="{}" x2="{:.1f}" y2="{}"/>)~", x,
                       bottom, x, bottom + 5);
    const auto cycle_label = grouped(static_cast<std::uint64_t>(std::llround(cycles)));
    if (clock_hz == 0) {
      out +=
          fmt::format(R"~(<text class="label" x="{:.1f}" y="{}" text-anchor="middle">{}</text>)~",
                      x, bottom + 18, cycle_label);
    } else {
      out += fmt::format(
          R"~(<text class="label" x="{:.1f}" y="{}" text-anchor="middle">{:.{}f} ms</text>)~"
          R"~(<text class="minor" x="{:.1f}" y="{}" text-anchor="middle">{}</text>)~",
          x, bottom + 18, value, decimals, x, bottom + 31, cycle_label);
    }
  }
  out += fmt::format(R"~(<text class="title" x="{}" y="{}" text-anchor="middle">{}</text>)~",
                     plot_left + plot_width / 2, bottom + 50,
                     clock_hz == 0 ? "time on the common timeline (cycles; the report has no clock)"
                                   : "time on the common timeline (milliseconds; cycles below)");
}

// The label of a value-axis tick: thousands grouped, decimals enough to tell ticks apart.
[[nodiscard]] std::string value_label(double value, int decimals) {
  if (decimals == 0) return grouped(static_cast<std::uint64_t>(std::llround(value)));
  return fmt::format("{:.{}f}", value, decimals);
}

// About how wide the value-axis labels of an axis up to `maximum` are, in SVG units at the labels'
// 11 px: the widest is the top one, and digits and separators are about 6.5 units wide.
[[nodiscard]] double value_labels_width(double maximum) {
  // Splits the axis into 5 parts as value_axis does, so that the text measured here has the same
  // decimals as the labels drawn there.
  const double step = nice_step(maximum, 5);
  const auto characters = value_label(maximum, decimals_for(step)).size();
  return 6.5 * static_cast<double>(characters);
}

// The left margin that a value axis up to `maximum` needs for its labels and its title.
[[nodiscard]] double value_axis_margin(double maximum) {
  // The 34 is made up of the 6 between labels and axis, the 10 between labels and title, and 18
  // for the title itself, as value_axis places them. A maximum of 12,000 has six characters, 39
  // units wide, and needs a margin of 73.
  return std::max(64.0, value_labels_width(maximum) + 34);
}

// The vertical axis of a plot: ticks from 0 to `maximum` with grid lines, and its title, set
// clear of the widest label.
void value_axis(std::string& out, double maximum, double top, double height, std::string_view title,
                double left, double width) {
  // `maximum` must be above 0, since each tick's height divides by it; axis_maximum ensures this
  // by returning at least one step.
  const double step = nice_step(maximum, 5);
  const int decimals = decimals_for(step);
  for (int i = 0;; ++i) {
    const double value = step * i;
    if (value > maximum * (1 + 1e-12)) break;
    // SVG's y grows downwards, so the value is taken off the bottom edge: 0 lies at top + height
    // and the maximum at top.
    const double y = top + height - height * value / maximum;
    out += fmt::format(R"~(<line class="grid" x1="{}" y1="{:.1f}" x2="{}" y2="{:.1f}"/>)~", left, y,
                       left + width, y);
    out += fmt::format(R"~(<text class="label" x="{}" y="{:.1f}" text-anchor="end">{}</text>)~",
                       left - 6, y + 4, value_label(value, decimals));
  }
  out += fmt::format(
      R"~(<text class="title" transform="translate({:.1f},{}) rotate(-90)" text-anchor="middle">{}</text>)~",
      std::max(12.0, left - 6 - value_labels_width(maximum) - 10), top + height / 2, title);
}

// The highest value of the axis: `peak` rounded up to a whole step, at least one step.
[[nodiscard]] double axis_maximum(double peak, double count) {
  // A peak of 880 with a count of 5 has a step of 200 and gives 1000. The small subtraction below
  // keeps a peak already on a whole step from being pushed up one more by rounding.
  const double step = nice_step(peak, count);
  return std::max(step, std::ceil(peak / step - 1e-12) * step);
}

// "2^k" lengths in short form: 512, 1k, 2k, ... 1M, ... 1G.
[[nodiscard]] std::string power_label(std::size_t exponent) {
  // The suffixes count in powers of 1024: exponent 12 gives 4k, which stands for 4096.
  if (exponent >= 30) return fmt::format("{}G", 1U << (exponent - 30));
  if (exponent >= 20) return fmt::format("{}M", 1U << (exponent - 20));
  if (exponent >= 10) return fmt::format("{}k", 1U << (exponent - 10));
  return fmt::format("{}", 1U << exponent);
}

}  // namespace

// A view of the constant palette, valid for the whole run.
std::span<const std::string_view> series_colours() { return palette; }

// The result has the order of `names`. A name's hash picks its colour, so a name tends to keep it
// from chart to chart whatever its position; only when that colour is taken does the order matter,
// as earlier names choose first.
std::vector<std::string_view> group_colours(std::span<const std::string> names) {
  std::array<bool, std::size(palette)> taken{};
  std::vector<std::string_view> colours;
  colours.reserve(names.size());
  for (const std::string& name : names) {
    if (colours.size() == taken.size()) {
      colours.push_back(other_colour);
      continue;
    }
    // FNV-1a: the same on every machine and in every run, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ULL;
    // The cast matters for bytes above 127: where char is signed they would be sign-extended and
    // hash differently than where it is unsigned.
    for (const char c : name) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    // The hash gives the first slot to try; a taken one leads to the next, wrapping from 7 to 0.
    // If two names both start at slot 3, the second gets slot 4 when that is free.
    std::size_t at = static_cast<std::size_t>(hash % taken.size());
    while (taken[at]) at = (at + 1) % taken.size();
    taken[at] = true;
    colours.push_back(palette[at]);
  }
  return colours;
}

// Fixed colours, so that a kind looks the same whichever other kinds a chart shows. There is no
// default case, which lets a compiler warn when a kind is added without a colour.
std::string_view kind_colour(vessa_profile::StepKind kind) {
  switch (kind) {
    case vessa_profile::StepKind::Compute:
      return "#0072b2";
    case vessa_profile::StepKind::Exchange:
      return "#009e73";
    case vessa_profile::StepKind::Synchronization:
      return "#e69f00";
    case vessa_profile::StepKind::Idle:
      return "#cc79a7";
  }
  return "#cc79a7";
}

// Joins the chosen kinds as in a sentence: two become "a and b", three "a, b and c", and none
// gives an empty text. The order is that of the list below, not of the enumerators' values.
std::string busy_kinds_text(const BusyKinds& kinds) {
  using enum vessa_profile::StepKind;
  std::vector<std::string_view> names;
  for (const auto kind : {Compute, Exchange, Synchronization, Idle}) {
    if (kinds[static_cast<std::size_t>(kind)]) names.push_back(vessa_profile::kind_name(kind));
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The quotes are escaped too, so the result fits inside an attribute value as well as between
// tags.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The text goes through safe_text first, so that whatever characters it puts in are escaped here
  // too. Escaping in one pass keeps the "&" of an entity just written from being escaped again.
  for (const char c : vessa_io::safe_text(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Makes two passes over the buckets: one finds the tallest stack and so the scale, the other
// draws. Each series must hold a value for every bucket, as busy_cycles is indexed up to
// buckets.count.
std::string activity_chart(const ActivityBuckets& buckets, std::uint64_t clock_hz,
                           std::span<const ChartSeries> series, std::string_view title) {
  constexpr double top = 12;
  constexpr double height = 260;
  // The last bucket may be shorter than the others, so its own length is added to its start. With
  // no buckets, count - 1 would wrap.
  const std::uint64_t span =
      buckets.count == 0 ? 0
                         : bucket_start(buckets, buckets.count - 1) + buckets.last_bucket_cycles;
  // The tallest stack decides the scale.
  double peak = 0;
  // Tile cycles divided by the bucket's length are the average number of tiles active: 3000 in a
  // bucket of 1000 cycles are 3 tiles. Using each bucket's own length keeps a short last one from
  // looking idle.
  for (std::uint64_t i = 0; i < buckets.count; ++i) {
    std::uint64_t busy = 0;
    for (const auto& one : series) busy += one.busy_cycles[i];
    peak = std::max(peak, static_cast<double>(busy) /
                              static_cast<double>(vessa_profile::bucket_length(buckets, i)));
  }
  const double maximum = axis_maximum(peak, 5);

  std::string out =
      fmt::format(R"~(<svg class="chart" role="img" viewBox="0 0 {} {}" width="{}" height="{}">)~",
                  plot_left + plot_width + plot_right, top + height + axis_height,
                  plot_left + plot_width + plot_right, top + height + axis_height);
  out += fmt::format("<title>{}</title>", html_escape(title));
  value_axis(out, maximum, top, height, "average tiles", plot_left, plot_width);
  // The height drawn so far in each bucket, in SVG units, carried from series to series. The first
  // series therefore lies at the bottom and the later ones on top of it.
  std::vector<double> stacked(buckets.count, 0.0);
  const double scale = static_cast<double>(std::max<std::uint64_t>(span, 1));
  for (const auto& one : series) {
    // Sharp edges, so that adjacent bars leave no seams between them.
    out += fmt::format(R"~(<g fill="{}" shape-rendering="crispEdges">)~", one.colour);
    const std::string name = html_escape(one.name);
    for (std::uint64_t i = 0; i < buckets.count; ++i) {
      const std::uint64_t busy = one.busy_cycles[i];
      // An empty bar adds nothing to the stack, so leaving it out only makes the picture smaller.
      if (busy == 0) continue;
      const std::uint64_t start = bucket_start(buckets, i);
      const std::uint64_t length = vessa_profile::bucket_length(buckets, i);
      const double active = static_cast<double>(busy) / static_cast<double>(length);
      const double x = plot_left + plot_width * static_cast<double>(start) / scale;
      const double width = plot_width * static_cast<double>(length) / scale;
      const double bar = height * active / maximum;
      // The bar's upper edge, from which SVG draws downwards. With a maximum of 4, a first series
      // of 3 tiles is 195 high and starts at 77; a second of 1 tile is 65 high and ends at the
      // top, 12.
      const double y = top + height - stacked[i] - bar;
      stacked[i] += bar;
      out += fmt::format(
          R"~(<rect x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}"><title>{}: {:.2f} )~"
          R"~(tiles, {} tile cycles; {}</title></rect>)~",
          x, y, width, bar, name, active, grouped(busy),
          time_range(start, start + length, clock_hz));
    }
    out += "</g>";
  }
  time_axis(out, span, clock_hz, top, height);
  out += "</svg>";
  return out;
}

// Merges neighbouring tiles into rows and neighbouring buckets into columns until the limits are
// met, then sums the cycles in each cell. Both activity arrays of a tile must hold a value for
// every bucket.
std::string heat_map(const ActivityBuckets& buckets, std::uint64_t clock_hz,
                     std::span<const vessa_profile::TileActivity> tiles, const BusyKinds& busy) {
  // At most this many rows and columns, so that the picture stays small on any report.
  constexpr std::size_t most_rows = 64;
  constexpr std::uint64_t most_columns = 120;
  constexpr double top = 8;
  // Both divisions round up: 200 tiles give bands of 4 and 50 rows. A last band may hold fewer
  // tiles than the others.
  const std::size_t band = std::max<std::size_t>(1, (tiles.size() + most_rows - 1) / most_rows);
  const std::size_t rows = (tiles.size() + band - 1) / band;
  // Likewise for time: 300 buckets are merged by 3 into 100 columns.
  const std::uint64_t merge =
      std::max<std::uint64_t>(1, (buckets.count + most_columns - 1) / most_columns);
  const std::uint64_t columns = (buckets.count + merge - 1) / merge;
  // Few tiles give rows of at most 18 units, so a small report does not fill the page; at the
  // limit of 64 rows the height is 5.
  const double row_height =
      std::clamp(320.0 / static_cast<double>(std::max<std::size_t>(rows, 1)), 5.0, 18.0);
  const double height = row_height * static_cast<double>(rows);
  const std::uint64_t span =
      buckets.count == 0 ? 0
                         : bucket_start(buckets, buckets.count - 1) + buckets.last_bucket_cycles;
  const double scale = static_cast<double>(std::max<std::uint64_t>(span, 1));
  // Each cell reaches a little under its right neighbour: edges snapped to pixels apart would
  // otherwise leave hairline seams of the background between some columns.
  constexpr double seam_overlap = 0.4;
  // The tiles' waiting cycles are of both waiting kinds together: either kind busy counts both.
  using enum vessa_profile::StepKind;
  const bool waiting_counts =
      busy[static_cast<std::size_t>(Synchronization)] || busy[static_cast<std::size_t>(Idle)];

  std::string out =
      fmt::format(R"~(<svg class="chart" role="img" viewBox="0 0 {} {}" width="{}" height="{}">)~",
                  plot_left + plot_width + plot_right, top + height + axis_height,
                  plot_left + plot_width + plot_right, top + height + axis_height);
  out += fmt::format("<title>Share of each tile's cycles spent in {} over time</title>",
                     busy_kinds_text(busy));
  out += "<g shape-rendering=\"crispEdges\">";
  // Labels at most 16 rows, so that the numbers do not run into each other: 50 rows are labelled
  // at every fourth, 13 in all.
  const std::size_t label_every = std::max<std::size_t>(1, (rows + 15) / 16);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t first = row * band;
    // Inclusive, unlike end_bucket below, because the last tile of the band is named in the
    // tooltip.
    const std::size_t last = std::min(tiles.size(), first + band) - 1;
    const std::uint64_t tile_count = last - first + 1;
    const double y = top + row_height * static_cast<double>(row);
    const std::string who = tile_count == 1
                                ? fmt::format("tile {}", tiles[first].physical_tile)
                                : fmt::format("tiles {}–{} ({} tiles)", tiles[first].physical_tile,
                                              tiles[last].physical_tile, tile_count);
    if (row % label_every == 0) {
      out += fmt::format(R"~(<text class="label" x="{}" y="{:.1f}" text-anchor="end">{}</text>)~",
                         plot_left - 6, y + row_height / 2 + 4, tiles[first].physical_tile);
    }
    for (std::uint64_t column = 0; column < columns; ++column) {
      const std::uint64_t first_bucket = column * merge;
      // The last column may hold fewer buckets than the others but has at least one, so end_bucket
      // - 1 is a valid index.
      const std::uint64_t end_bucket = std::min(buckets.count, first_bucket + merge);
      const std::uint64_t start = bucket_start(buckets, first_bucket);
      const std::uint64_t end = bucket_start(buckets, end_bucket - 1) +
                                vessa_profile::bucket_length(buckets, end_bucket - 1);
      // A tile's busy_cycles are taken here as all cycles that samples covered, waiting included,
      // so `waited` is a part of `covered` and their difference is the work.
      std::uint64_t covered = 0;
      std::uint64_t waited = 0;
      for (std::size_t tile = first; tile <= last; ++tile) {
        for (std::uint64_t bucket = first_bucket; bucket < end_bucket; ++bucket) {
          covered += tiles[tile].busy_cycles[bucket];
          waited += tiles[tile].waiting_cycles[bucket];
        }
      }
      const std::uint64_t working = waiting_counts ? covered : covered - waited;
      // The tile cycles that the cell could hold at most: 4 tiles over 3 buckets of 1000 cycles
      // are 12,000.
      const std::uint64_t capacity = (end - start) * tile_count;
      // The tooltip's shares are of the capacity, while the colour starts from the share of
      // covered cycles. With 9000 of 12,000 covered and 3000 of those waiting, it says work 50%,
      // waiting 25% and no sample 25%; if waiting does not count as busy, the colour is that of
      // 6000 / 9000, faded by a quarter.
      const auto share = [&](std::uint64_t cycles) {
        return 100 * static_cast<double>(cycles) / static_cast<double>(capacity);
      };
      // Work and waiting, then the cycles that no sample covered (none where samples overlap).
      std::string split;
      if (covered > waited) split += fmt::format("; work {:.1f}%", share(covered - waited));
      if (waited > 0) split += fmt::format("; waiting {:.1f}%", share(waited));
      if (covered < capacity) {
        split += fmt::format("; no sample {:.1f}%", share(capacity - covered));
      }
      // Columns are painted from left to right, so the next cell covers the overlap of this one
      // and only the last column's overlap stays visible.
      out += fmt::format(
          R"~(<rect x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}" fill="{}"><title>{}, {}: )~"
          R"~({:.1f}% busy ({} of {} tile cycles){}</title></rect>)~",
          plot_left + plot_width * static_cast<double>(start) / scale, y,
          plot_width * static_cast<double>(end - start) / scale + seam_overlap, row_height,
          cell_colour(working, covered, capacity), who, time_range(start, end, clock_hz),
          share(working), grouped(working), grouped(capacity), split);
    }
  }
  out += "</g>";
  out += fmt::format(
      R"~(<text class="title" transform="translate({},{}) rotate(-90)" text-anchor="middle">)~"
      R"~({}</text>)~",
      plot_left - 44, top + height / 2, band == 1 ? "physical tile" : "physical tiles (bands)");
  time_axis(out, span, clock_hz, top, height);
  out += "</svg>";
  return out;
}

// The gradient is made of the same stops that heat_rgb interpolates between, so a change to
// heat_stops reaches map and scale together. The fading towards grey is not shown, only its end as
// a separate box.
std::string heat_scale() {
  std::string out =
      R"~(<svg class="scale" role="img" viewBox="-20 0 440 44" width="440" height="44">)~"
      R"~(<title>Colour scale: share of tile cycles busy, and no sample</title><defs>)~"
      R"~(<linearGradient id="heat-scale" x1="0" x2="1" y1="0" y2="0">)~";
  for (std::size_t i = 0; i < heat_stops.size(); ++i) {
    const double at = static_cast<double>(i) / static_cast<double>(heat_stops.size() - 1);
    out += fmt::format(R"~(<stop offset="{:.3f}" stop-color="{}"/>)~", at, heat_colour(at));
  }
  out += fmt::format(
      R"~(</linearGradient></defs><rect x="0" y="4" width="24" height="14" fill="{}"/>)~"
      R"~(<text class="label" x="12" y="34" text-anchor="middle">no sample</text>)~"
      R"~(<rect x="60" y="4" width="340" height="14" fill="url(#heat-scale)"/>)~",
      uncovered_colour);
  // The bar starts at 60 and is 340 wide. Multiplying before dividing keeps the integer arithmetic
  // exact: 25% lies at 60 + 8500 / 100 = 145.
  for (const int percent : {0, 25, 50, 75, 100}) {
    out += fmt::format(R"~(<text class="label" x="{}" y="34" text-anchor="middle">{}%</text>)~",
                       60 + 340 * percent / 100, percent);
  }
  out += "</svg>";
  return out;
}

// Draws only the buckets from the first to the last that has samples; empty ones between them keep
// their place, so gaps in the distribution stay visible.
std::string duration_histogram(
    std::string_view colour,
    const std::array<std::uint64_t, vessa_profile::duration_bucket_count>& counts) {
  constexpr double top = 8;
  constexpr double width = 300;
  constexpr double height = 120;
  const auto first = static_cast<std::size_t>(std::distance(
      counts.begin(), std::ranges::find_if(counts, [](std::uint64_t n) { return n != 0; })));
  // This return also guards what follows: from here on at least one count is above 0, so the
  // search for the last bucket ends at `first` at the latest.
  if (first == counts.size()) return "<p>No samples.</p>";
  std::size_t last = counts.size() - 1;
  while (counts[last] == 0) --last;
  const std::size_t bars = last - first + 1;
  const double maximum = axis_maximum(static_cast<double>(*std::ranges::max_element(counts)), 4);
  // Room for the widest count, so that the labels stay clear of the axis title.
  const double left = value_axis_margin(maximum);

  std::string out = fmt::format(
      R"~(<svg class="histogram" role="img" viewBox="0 0 {} {}" width="{}" height="{}">)~",
      left + width + 12, top + height + 48, left + width + 12, top + height + 48);
  out += "<title>Samples per length bucket</title>";
  value_axis(out, maximum, top, height, "samples", left, width);
  const double slot = width / static_cast<double>(bars);
  // Above 12 bars only every second one is labelled, to keep the labels apart.
  const std::size_t label_every = bars <= 12 ? 1 : 2;
  out += fmt::format(R"~(<g fill="{}">)~", colour);
  for (std::size_t i = first; i <= last; ++i) {
    const double x = left + slot * static_cast<double>(i - first);
    const double bar = height * static_cast<double>(counts[i]) / maximum;
    // Bucket i holds the lengths from 2^i to 2^(i+1) - 1, so bucket 9 is 512 to 1,023. Bucket 0
    // takes length 0 as well and covers 0 to 1.
    const std::uint64_t low = i == 0 ? 0 : std::uint64_t{1} << i;
    const std::uint64_t high = std::uint64_t{1} << (i + 1);
    // Each bar leaves one unit free on either side of its slot, but stays at least one unit wide
    // however many bars there are.
    out += fmt::format(
        R"~(<rect x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}"><title>{} to {} cycles: )~"
        R"~({}</title></rect>)~",
        x + 1, top + height - bar, std::max(slot - 2, 1.0), bar, grouped(low), grouped(high - 1),
        counted(counts[i], "sample", "samples"));
  }
  out += "</g>";
  out += fmt::format(R"~(<line class="axis" x1="{}" y1="{}" x2="{}" y2="{}"/>)~", left,
                     top + height, left + width, top + height);
  // The labels stand at the left edge of their slots, not under the middle of the bars, because
  // they name the shortest length of the bucket.
  for (std::size_t i = first; i <= last; ++i) {
    if ((i - first) % label_every != 0) continue;
    const double x = left + slot * static_cast<double>(i - first);
    // Bucket 0 starts at length 0, where power_label would say 1.
    out += fmt::format(R"~(<text class="label" x="{:.1f}" y="{}" text-anchor="middle">{}</text>)~",
                       x, top + height + 16, i == 0 ? std::string("0") : power_label(i));
  }
  out += fmt::format(
      R"~(<text class="title" x="{}" y="{}" text-anchor="middle">length in cycles (buckets of )~"
      R"~(powers of two)</text>)~",
      left + width / 2, top + height + 40);
  out += "</svg>";
  return out;
}

}  // namespace vessa_cli
