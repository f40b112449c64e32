// The HTML report of one query: one self-contained page (no script, no external file, font or
// style) with the report's facts, where the time goes by step kind, the groups over time, the
// tiles-over-time heat map, duration histograms, the groups table and the longest samples: the
// pictures first, then the tables.
#pragma once

#include <cstdint>
#include <string>

#include "vessa_profile/activity.hpp"

namespace vessa_cli {

// What the page shows.
struct HtmlReportContent {
  // The report file as the user named it.
  std::string report_name;
  // The query's options as given on the command line; empty for the default query.
  std::string query_text;
  // The tool's version, for the page's footer.
  std::string version;
  // The answer and its figures, the groups (and their figures) in the tool's order; not cut.
  vessa_profile::ActivityReport activity;
  // How many groups the table lists, the first in order.
  std::uint64_t table_groups = 0;
  // How many groups the charts show by name, the first in order; the rest are "other groups".
  std::uint64_t chart_groups = 0;
};

// The whole page.
[[nodiscard]] std::string html_report(const HtmlReportContent& content);

}  // namespace vessa_cli
