/*
 * Builds one self-contained HTML page from an activity report: a header of totals, charts over
 * time, histograms and tables. html_report first derives what several sections share, the busy
 * kinds and the coloured group series, into a Page, then runs the functions listed in sections,
 * which append to the same string. Names and cells stay plain text until they are written, where
 * html_escape makes them fit for markup. activity.groups and activity.query.groups are read by the
 * same index, so both must keep one order.
 */
#include "html_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "report_charts.hpp"
#include "table_format.hpp"

namespace vessa_cli {

namespace {

// One light scheme, and system fonts only, so that the page needs nothing from the network.
constexpr std::string_view style_sheet = R"(
:root { color-scheme: light; --ink: #1d1d1f; --muted: #5a5a60; --line: #d9d9de; --panel: #ffffff;
  --page: #f5f5f7; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--ink);
  font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
header, main > section { max-width: 1000px; margin: 0 auto; padding: 0 16px; }
header { padding-top: 20px; }
h1 { font-size: 22px; margin: 0 0 4px; word-break: break-all; }
h2 { font-size: 17px; margin: 28px 0 8px; }
h3 { font-size: 14px; margin: 0 0 4px; word-break: break-all; }
.facts { display: flex; flex-wrap: wrap; gap: 8px 24px; margin: 8px 0 0; padding: 0;
  list-style: none; color: var(--muted); }
.facts b { color: var(--ink); font-weight: 600; }
.note { color: var(--muted); margin: 4px 0 8px; }
.panel { background: var(--panel); border: 1px solid var(--line); border-radius: 8px; padding: 12px;
  overflow-x: auto; }
svg { display: block; max-width: 100%; height: auto; font: inherit; }
svg .axis { stroke: #555; stroke-width: 1; }
svg .tick { stroke: #555; }
svg .grid { stroke: #e4e4e8; stroke-width: 1; }
svg .label { font-size: 11px; fill: #333; }
svg .minor { font-size: 10px; fill: #777; }
svg .title { font-size: 12px; fill: #333; }
svg rect:hover { stroke: #000; stroke-width: 1; }
.legend { display: flex; flex-wrap: wrap; gap: 6px 18px; margin: 8px 0 0; padding: 0; list-style: none; }
.legend li { display: flex; align-items: center; gap: 6px; }
.swatch { width: 14px; height: 14px; border-radius: 3px; display: inline-block;
  border: 1px solid rgba(0,0,0,.25); }
.histograms { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 12px; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: 4px 8px; border-bottom: 1px solid var(--line); text-align: left; white-space: nowrap; }
th { font-weight: 600; color: var(--muted); }
td.n, th.n { text-align: right; }
tbody tr:hover { background: #f0f4fa; }
.empty { margin: 12px 0 0; padding: 8px 12px; border-radius: 6px; background: #fff4d6;
  border: 1px solid #e6c36a; font-weight: 600; }
footer { max-width: 1000px; margin: 32px auto; padding: 0 16px; color: var(--muted); font-size: 12px; }
)";

// A table of `rows` with `columns`; numeric columns align right.
void html_table(std::string& out, std::span<const TableColumn> columns,
                const std::vector<std::vector<std::string>>& rows) {
  // Cells are escaped here, so callers pass plain text. A cell's alignment comes from the column
  // at the same position, so a row may be shorter than columns but must not be longer.
  out += "<div class=\"panel\"><table><thead><tr>";
  for (const auto& column : columns) {
    out += fmt::format("<th{}>{}</th>", column.numeric ? " class=\"n\"" : "",
                       html_escape(column.header));
  }
  out += "</tr></thead><tbody>";
  for (const auto& row : rows) {
    out += "<tr>";
    for (std::size_t c = 0; c < row.size(); ++c) {
      out += fmt::format("<td{}>{}</td>", columns[c].numeric ? " class=\"n\"" : "",
                         html_escape(row[c]));
    }
    out += "</tr>";
  }
  out += "</tbody></table></div>";
}

// One entry per series, in the order given, so a chart and its legend agree when both get the same
// vector. The colour goes into the style attribute as it stands and must already be a CSS colour;
// only the name is escaped.
void legend(std::string& out, std::span<const ChartSeries> series) {
  out += "<ul class=\"legend\">";
  for (const auto& one : series) {
    out += fmt::format(R"(<li><span class="swatch" style="background:{}"></span>{}</li>)",
                       one.colour, html_escape(one.name));
  }
  out += "</ul>";
}

// What the sections share: the content and the figures drawn from it once.
struct Page {
  // Held by reference: the content must outlive the page, as it does within html_report.
  const HtmlReportContent& content;
  // The kinds that the heat map counts as busy: compute and exchange, the tiles' own work; or,
  // when the query matched neither, every kind it matched, so that the map still shows them.
  BusyKinds busy_kinds;
  // The groups' series of the activity chart, "other groups" last when there are others.
  std::vector<ChartSeries> group_series;
};

// The sentence each picture carries about what it counts as busy.
[[nodiscard]] std::string busy_note(const Page& page) {
  using enum vessa_profile::StepKind;
  // The waiting kinds that the picture does not count as busy.
  BusyKinds waiting{};
  // A waiting kind that busy_kinds fell back to is left out. When a query matches idle samples
  // only, idle is busy and just synchronization is named as waiting; when it matches those two
  // kinds and no others, the second sentence is dropped.
  for (const auto kind : {Synchronization, Idle}) {
    waiting[static_cast<std::size_t>(kind)] = !page.busy_kinds[static_cast<std::size_t>(kind)];
  }
  std::string note = fmt::format(
      "<p class=\"note busy-kinds\">Busy here means running a matched sample of these kinds: {}.",
      busy_kinds_text(page.busy_kinds));
  if (std::ranges::any_of(waiting, [](bool kind) { return kind; })) {
    note += fmt::format(" Samples of {} count as waiting.", busy_kinds_text(waiting));
  }
  return note + "</p>";
}

// Compute and exchange, or every matched kind when the query matched neither.
[[nodiscard]] BusyKinds busy_kinds(const vessa_profile::ActivityReport& activity) {
  using enum vessa_profile::StepKind;
  // Matched is judged by cycles, not by a count of samples: a kind whose buckets are all zero
  // counts as unmatched.
  const auto matched = [&](vessa_profile::StepKind kind) {
    return std::ranges::any_of(activity.kind_busy_cycles[static_cast<std::size_t>(kind)],
                               [](std::uint64_t busy) { return busy != 0; });
  };
  BusyKinds kinds{};
  kinds[static_cast<std::size_t>(Compute)] = true;
  kinds[static_cast<std::size_t>(Exchange)] = true;
  // One of the two is enough to keep both: a query that matched compute and idle still yields
  // compute and exchange, and idle stays a waiting kind. The fallback overwrites every entry, so
  // the two set above do not survive it.
  if (!matched(Compute) && !matched(Exchange)) {
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      kinds[kind] = matched(static_cast<vessa_profile::StepKind>(kind));
    }
    // Nothing matched at all: the sentence still names what would count.
    if (std::ranges::none_of(kinds, [](bool busy) { return busy; })) {
      kinds[static_cast<std::size_t>(Compute)] = true;
      kinds[static_cast<std::size_t>(Exchange)] = true;
    }
  }
  return kinds;
}

// The series of the activity chart: the first groups by name, each in the colour of its name,
// then the rest of the matched samples as "other groups" when they took any cycle.
[[nodiscard]] std::vector<ChartSeries> group_series(const HtmlReportContent& content) {
  const auto& activity = content.activity;
  // The smallest of three limits: the number asked for, the groups there are, and the colours of
  // the palette, so that no shown group lacks a colour.
  const std::size_t shown = std::min({static_cast<std::size_t>(content.chart_groups),
                                      activity.groups.size(), series_colours().size()});
  std::vector<std::string> names;
  names.reserve(shown);
  // Names come from the query's groups and cycles from activity.groups, so entry g of both must be
  // the same group. The names are gathered first because group_colours takes the whole list at
  // once.
  for (std::size_t g = 0; g < shown; ++g) names.push_back(cell(activity.query.groups[g].name));
  const auto colours = group_colours(names);
  std::vector<ChartSeries> series;
  series.reserve(shown + 1);
  // Starts as the busy cycles of all matched samples and loses each shown group's share: a bucket
  // of 1,000 cycles with groups of 600 and 300 leaves 100. The values are unsigned, so in no
  // bucket may the shown groups add up to more than the total, or the remainder would wrap to a
  // huge number.
  std::vector<std::uint64_t> rest = activity.busy_cycles;
  for (std::size_t g = 0; g < shown; ++g) {
    const auto& busy = activity.groups[g].busy_cycles;
    // The name can be moved out because group_colours has already read it. It is still unescaped;
    // legend and histograms_section escape it when they write it.
    series.push_back({std::move(names[g]), colours[g], busy});
    for (std::size_t i = 0; i < rest.size(); ++i) rest[i] -= busy[i];
  }
  if (std::ranges::any_of(rest, [](std::uint64_t busy) { return busy != 0; })) {
    series.push_back({"other groups", other_colour, std::move(rest)});
  }
  return series;
}

// "Each of 200 time buckets of 68,000 cycles (the last 12,000)".
[[nodiscard]] std::string buckets_text(const vessa_profile::ActivityBuckets& buckets) {
  std::string text = fmt::format("each of {} time buckets of {} cycles", grouped(buckets.count),
                                 grouped(buckets.bucket_cycles));
  // The last bucket is shorter when the span is no multiple of the bucket length: 199 buckets of
  // 68,000 and one of 12,000 make 13,544,000 cycles.
  if (buckets.last_bucket_cycles != buckets.bucket_cycles) {
    text += fmt::format(" (the last {})", grouped(buckets.last_bucket_cycles));
  }
  return text;
}

// Where the time goes: every shown tile's cycles stacked by the kind of the matched sample that
// ran them, and on top the cycles no matched sample covered.
void kinds_section(std::string& out, const Page& page) {
  const auto& activity = page.content.activity;
  std::vector<ChartSeries> series;
  for (const auto kind :
       {vessa_profile::StepKind::Compute, vessa_profile::StepKind::Exchange,
        vessa_profile::StepKind::Synchronization, vessa_profile::StepKind::Idle}) {
    series.push_back({std::string(vessa_profile::kind_name(kind)), kind_colour(kind),
                      activity.kind_busy_cycles[static_cast<std::size_t>(kind)]});
  }
  // Overlapping samples on one tile can cover more than the tile's cycles: none uncovered then.
  std::vector<std::uint64_t> uncovered(activity.buckets.count, 0);
  for (std::uint64_t i = 0; i < activity.buckets.count; ++i) {
    // The cycles that the shown tiles have in this bucket; bucket_length is asked each time
    // because the last bucket may be shorter. Four tiles over 1,000 cycles have 4,000: 2,500 busy
    // leave 1,500 uncovered, an average of 1.5 tiles. If overlaps bring busy to 4,300, the minimum
    // makes the result 0 where an unsigned subtraction would wrap.
    const std::uint64_t capacity = vessa_profile::bucket_length(activity.buckets, i) *
                                   static_cast<std::uint64_t>(activity.tiles.size());
    uncovered[i] = capacity - std::min(capacity, activity.busy_cycles[i]);
  }
  series.push_back({"no sample", uncovered_colour, std::move(uncovered)});
  out += "<section><h2>Where the time goes</h2>";
  out += fmt::format(
      "<p class=\"note\">The average number of tiles in each step kind, {}: compute, exchange, "
      "synchronization and idle stacked, and on top the tiles that no matched sample kept, of "
      "the {} shown. Hover a bar for its exact cycles.</p>",
      buckets_text(activity.buckets), counted(activity.tiles.size(), "tile", "tiles"));
  out +=
      "<p class=\"note busy-kinds\">Every kind is drawn apart: busy here means running a "
      "matched sample of any kind, and the kind says whether it worked or waited.</p>";
  out += "<div class=\"panel\" id=\"kinds\">";
  out += activity_chart(activity.buckets, activity.query.clock_hz, series,
                        "Average tiles over time by step kind, and tiles without a sample");
  legend(out, series);
  out += "</div></section>";
}

// The groups over time, stacked; every kind counts, since a group's samples may be of any.
void groups_section(std::string& out, const Page& page) {
  const auto& activity = page.content.activity;
  out += "<section><h2>Groups over time</h2>";
  out += fmt::format(
      "<p class=\"note\">The average number of tiles running each group's samples, {}, "
      "stacked by group (the first {} in the table's order, each in a colour that follows its "
      "name); hover a bar for its exact busy cycles.</p>",
      buckets_text(activity.buckets), series_colours().size());
  out +=
      "<p class=\"note busy-kinds\">Busy here means running a matched sample of any kind: "
      "compute, exchange, synchronization and idle alike.</p>";
  out += "<div class=\"panel\" id=\"activity\">";
  out += activity_chart(activity.buckets, activity.query.clock_hz, page.group_series,
                        "Average tiles over time, stacked by group");
  legend(out, page.group_series);
  out += "</div></section>";
}

// Passes page.busy_kinds both to the sentences and to heat_map, so text and picture speak of the
// same kinds. The limit of 64 tiles only picks the wording here: 64 read "with or without
// samples", 65 read "in bands of adjacent tiles", so it has to agree with the rows that heat_map
// draws.
void heat_map_section(std::string& out, const Page& page) {
  const auto& activity = page.content.activity;
  out += "<section><h2>Tiles over time</h2>";
  out += fmt::format(
      "<p class=\"note\">The share of each tile's cycles spent in {}, a row for every tile "
      "{}: a tile that waits is dark, grey marks time that no matched sample covered, and a cell "
      "that samples covered in part fades towards it. Hover a cell for its shares of work, "
      "waiting and no sample.</p>",
      busy_kinds_text(page.busy_kinds),
      activity.tiles.size() > 64 ? "in bands of adjacent tiles" : "with or without samples");
  out += busy_note(page);
  out += "<div class=\"panel\" id=\"heat-map\">";
  out += heat_map(activity.buckets, activity.query.clock_hz, activity.tiles, page.busy_kinds);
  out += heat_scale();
  out += "</div></section>";
}

// One panel per group that has its own series in the activity chart, under the same name and
// colour. Groups folded into "other groups" get no histogram, and with no group at all a sentence
// takes the place of the panels.
void histograms_section(std::string& out, const Page& page) {
  const auto& activity = page.content.activity;
  out += "<section><h2>Sample lengths</h2>";
  out +=
      "<p class=\"note\">Samples per length bucket: each bucket from a power of two of cycles "
      "to the next.</p><div class=\"histograms\">";
  const auto& series = page.group_series;
  if (activity.groups.empty()) out += "<p>No group: no sample matched the query.</p>";
  for (std::size_t g = 0; g < std::min(series.size(), activity.groups.size()); ++g) {
    // "other groups" can stand at an index that belongs to a real group in activity.groups. With
    // 12 groups and 8 shown, series[8] is the remainder while activity.groups[8] is the ninth
    // group, whose histogram would appear under the wrong heading. The test is by colour, so no
    // group may be given other_colour.
    if (series[g].colour == other_colour) break;
    out += fmt::format("<div class=\"panel\"><h3>{}</h3>", html_escape(series[g].name));
    out += duration_histogram(series[g].colour, activity.groups[g].duration_histogram);
    out += "</div>";
  }
  out += "</div></section>";
}

void groups_table_section(std::string& out, const Page& page) {
  const auto& answer = page.content.activity.query;
  std::uint64_t matched_work_cycles = 0;
  // Summed over all groups before the table is cut, so that group_cell gets the same total however
  // many rows are shown.
  for (const auto& group : answer.groups) matched_work_cycles += group.work_cycles;
  out += "<section><h2>Groups</h2>";
  const std::size_t table_rows =
      std::min(static_cast<std::size_t>(page.content.table_groups), answer.groups.size());
  if (table_rows < answer.groups.size()) {
    out += fmt::format("<p class=\"note\">The first {} of {}.</p>", grouped(table_rows),
                       counted(answer.groups.size(), "group", "groups"));
  }
  const auto columns = default_group_columns();
  std::vector<TableColumn> table_columns;
  table_columns.reserve(columns.size());
  for (const auto column : columns) {
    table_columns.push_back({group_column_header(column), column != GroupColumn::Name});
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(table_rows);
  for (std::size_t g = 0; g < table_rows; ++g) {
    // Filled in the order of columns, since html_table pairs cells and headers by position.
    auto& row = rows.emplace_back();
    for (const auto column : columns) {
      row.push_back(group_cell(answer.groups[g], column, matched_work_cycles));
    }
  }
  html_table(out, table_columns, rows);
  out += "</section>";
}

// The one section that may write nothing: without listed samples it returns before its heading, so
// the page has no empty table.
void longest_samples_section(std::string& out, const Page& page) {
  const auto& answer = page.content.activity.query;
  if (answer.samples.empty()) return;
  out += fmt::format(
      "<section><h2>The longest samples</h2><p class=\"note\">{} of {} matched "
      "samples, offsets in cycles on the common timeline.</p>",
      grouped(answer.samples.size()), grouped(answer.matched_sample_count));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(answer.samples.size());
  for (const auto& sample : answer.samples) rows.push_back(listed_sample_cells(sample));
  html_table(out, listed_sample_columns, rows);
  out += "</section>";
}

// The page's sections, in order: the pictures first, where the time goes leading, then the
// tables. A section is a function of the page that appends its HTML.
using Section = void (*)(std::string&, const Page&);
// Each function closes the section element it opens, so a section can be moved, added or removed
// here without touching the others.
constexpr Section sections[] = {kinds_section,      groups_section,       heat_map_section,
                                histograms_section, groups_table_section, longest_samples_section};

}  // namespace

// Writes the document front to back into one string: head, header, main with the sections, footer.
// The main element is opened before the loop and closed after it, so sections must leave their own
// tags balanced. A query that matched nothing still gets the pictures, with a notice in the
// header.
std::string html_report(const HtmlReportContent& content) {
  const auto& activity = content.activity;
  const auto& answer = activity.query;
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // Nothing may come from elsewhere: the page is opened from disk, offline.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:\">";
  out += fmt::format("<title>{} — vessa-profile report</title>", html_escape(content.report_name));
  // The style sheet goes in as an argument, not as part of the format string, since fmt would read
  // its braces as replacement fields.
  out += fmt::format("<style>{}</style></head><body>", style_sheet);

  out += "<header>";
  out += fmt::format("<h1>{}</h1>", html_escape(content.report_name));
  out += fmt::format(
      "<ul class=\"facts\"><li>clock <b>{} Hz</b></li><li><b>{}</b> samples</li>"
      "<li><b>{}</b> tiles</li><li>span <b>{} cycles</b> ({} ms)</li>"
      "<li><b>{}</b> matched in <b>{}</b></li></ul>",
      grouped(answer.clock_hz), grouped(answer.sample_count), grouped(answer.tile_count),
      grouped(answer.profile_span_cycles),
      answer.clock_hz == 0 ? std::string("no clock")
                           : fmt::format("{:.4f}", answer.profile_span_ms),
      grouped(answer.matched_sample_count), counted(answer.groups.size(), "group", "groups"));
  out += fmt::format("<p class=\"note\">Query: {}</p>",
                     content.query_text.empty() ? std::string("every sample, grouped by kernel")
                                                : html_escape(content.query_text));
  if (answer.matched_sample_count == 0) {
    out +=
        "<p class=\"empty\" id=\"nothing-matched\">No sample matched the query: the "
        "pictures show the tiles and the span, with nothing in them.</p>";
  }
  out += "</header><main>";
  // Computed once, so the heat map and its note share one set of kinds, and the chart, its legend
  // and the histograms one set of colours.
  const Page page{content, busy_kinds(activity), group_series(content)};
  for (const Section section : sections) section(out, page);
  out += fmt::format("</main><footer>Made by vessa-profile {}.</footer></body></html>\n",
                     html_escape(content.version));
  return out;
}

}  // namespace vessa_cli
