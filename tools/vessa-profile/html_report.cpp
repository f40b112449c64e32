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
footer { max-width: 1000px; margin: 32px auto; padding: 0 16px; color: var(--muted); font-size: 12px; }
)";

// A table of `rows` with `columns`; numeric columns align right.
void html_table(std::string& out, std::span<const TableColumn> columns,
                const std::vector<std::vector<std::string>>& rows) {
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

void legend(std::string& out, std::span<const ChartSeries> series) {
  out += "<ul class=\"legend\">";
  for (const auto& one : series) {
    out += fmt::format(R"(<li><span class="swatch" style="background:{}"></span>{}</li>)",
                       one.colour, html_escape(one.name));
  }
  out += "</ul>";
}

// The series of the activity chart: the first groups by name, then the rest of the matched
// samples as "other groups" when they took any cycle.
[[nodiscard]] std::vector<ChartSeries> chart_series(const HtmlReportContent& content) {
  const auto& activity = content.activity;
  const auto colours = series_colours();
  const std::size_t shown = std::min(
      {static_cast<std::size_t>(content.chart_groups), activity.groups.size(), colours.size()});
  std::vector<ChartSeries> series;
  series.reserve(shown + 1);
  std::vector<std::uint64_t> rest = activity.busy_cycles;
  for (std::size_t g = 0; g < shown; ++g) {
    const auto& busy = activity.groups[g].busy_cycles;
    series.push_back({cell(activity.query.groups[g].name), colours[g], busy});
    for (std::size_t i = 0; i < rest.size(); ++i) rest[i] -= busy[i];
  }
  if (std::ranges::any_of(rest, [](std::uint64_t busy) { return busy != 0; })) {
    series.push_back({"other groups", other_colour, std::move(rest)});
  }
  return series;
}

}  // namespace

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
  out += fmt::format("<style>{}</style></head><body>", style_sheet);

  std::uint64_t matched_work_cycles = 0;
  for (const auto& group : answer.groups) matched_work_cycles += group.work_cycles;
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
  out += "</header><main>";

  const auto series = chart_series(content);
  out += "<section><h2>Activity over time</h2>";
  out += fmt::format(
      "<p class=\"note\">Average number of active tiles in each of {} time buckets of {} cycles "
      "(the last {}), stacked by group; hover a bar for its exact busy cycles.</p>",
      grouped(activity.buckets.count), grouped(activity.buckets.bucket_cycles),
      grouped(activity.buckets.last_bucket_cycles));
  out += "<div class=\"panel\" id=\"activity\">";
  out += activity_chart(activity.buckets, answer.clock_hz, series);
  legend(out, series);
  out += "</div></section>";

  out += "<section><h2>Tiles over time</h2>";
  out += "<p class=\"note\">The share of each tile's cycles that its matched samples kept busy";
  out += activity.tiles.size() > 64 ? ", in bands of adjacent tiles" : "";
  out += "; hover a cell for its exact figures.</p>";
  out += "<div class=\"panel\" id=\"heat-map\">";
  out += heat_map(activity.buckets, answer.clock_hz, activity.tiles);
  out += heat_scale();
  out += "</div></section>";

  out += "<section><h2>Sample lengths</h2>";
  out +=
      "<p class=\"note\">Samples per length bucket: each bucket from a power of two of cycles "
      "to the next.</p><div class=\"histograms\">";
  for (std::size_t g = 0; g < std::min(series.size(), activity.groups.size()); ++g) {
    if (series[g].colour == other_colour) break;
    out += fmt::format("<div class=\"panel\"><h3>{}</h3>", html_escape(series[g].name));
    out += duration_histogram(series[g].colour, activity.groups[g].duration_histogram);
    out += "</div>";
  }
  out += "</div></section>";

  out += "<section><h2>Groups</h2>";
  const std::size_t table_rows =
      std::min(static_cast<std::size_t>(content.table_groups), answer.groups.size());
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
    auto& row = rows.emplace_back();
    for (const auto column : columns) {
      row.push_back(group_cell(answer.groups[g], column, matched_work_cycles));
    }
  }
  html_table(out, table_columns, rows);
  out += "</section>";

  if (!answer.samples.empty()) {
    out += fmt::format(
        "<section><h2>The longest samples</h2><p class=\"note\">{} of {} matched "
        "samples, offsets in cycles on the common timeline.</p>",
        grouped(answer.samples.size()), grouped(answer.matched_sample_count));
    rows.clear();
    for (const auto& sample : answer.samples) rows.push_back(listed_sample_cells(sample));
    html_table(out, listed_sample_columns, rows);
    out += "</section>";
  }
  out += fmt::format("</main><footer>Made by vessa-profile {}.</footer></body></html>\n",
                     html_escape(content.version));
  return out;
}

}  // namespace vessa_cli
