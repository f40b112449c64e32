// The figures behind pictures: busy cycles over time per group, in total (also by step kind) and
// per tile (also waiting), and the groups' duration histograms, as numpy arrays (one row per
// group, kind or tile, one column per bucket) beside the query's answer.
#include "vessa_profile/activity.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace vessa_python {

namespace {

using vessa_profile::ActivityReport;

// A rows x columns array of `rows` rows, each the `columns` values that `values(row)` refers to.
template <typename Rows, typename Values>
[[nodiscard]] py::array_t<std::uint64_t> matrix(const Rows& rows, std::size_t columns,
                                                Values values) {
  py::array_t<std::uint64_t> out(
      {static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(columns)});
  std::uint64_t* data = out.mutable_data();
  for (const auto& row : rows) {
    const auto& row_values = values(row);
    // A row of another length would put every later value in the wrong cell, or past the end.
    if (row_values.size() != columns) throw std::logic_error("activity: a row of the wrong length");
    data = std::ranges::copy(row_values, data).out;
  }
  return out;
}

// (answer, figures, warnings): the query's answer as vp.query gives it, the figures of its
// groups, cut to the query's limit alike, and what the tool would warn about the timeline.
[[nodiscard]] py::tuple activity(const LoadedReport& loaded, const vessa_profile::Query& query,
                                 std::uint64_t buckets, bool long_run) {
  ActivityReport figures;
  std::shared_ptr<QueryAnswer> answer;
  std::vector<std::string> warnings;
  {
    vessa_profile::Query unlimited = query;
    unlimited.limit.reset();
    const py::gil_scoped_release released;
    const std::shared_lock lock(loaded.lock);
    auto placed = vessa_profile::activity(loaded.report, unlimited, buckets, placement(long_run));
    warnings = timeline_warnings(loaded.report, placed.timeline, placement(long_run));
    figures = std::move(placed.activity);
    answer = std::make_shared<QueryAnswer>(vessa_io::uncut_answer(std::move(figures.query)));
    vessa_io::cut_groups(*answer, query.limit);
    figures.groups.resize(answer->report.groups.size());
  }
  const auto count = static_cast<std::size_t>(figures.buckets.count);
  std::vector<std::uint64_t> indices(count);
  for (std::size_t i = 0; i < count; ++i) indices[i] = i;
  py::dict columns;
  columns["bucket_start"] = column_of<std::uint64_t>(
      indices, [&](std::uint64_t i) { return vessa_profile::bucket_start(figures.buckets, i); });
  columns["bucket_length"] = column_of<std::uint64_t>(
      indices, [&](std::uint64_t i) { return vessa_profile::bucket_length(figures.buckets, i); });
  columns["busy_cycles"] =
      column_of<std::uint64_t>(figures.busy_cycles, [](std::uint64_t busy) { return busy; });
  columns["group_busy"] = matrix(
      figures.groups, count, [](const auto& group) -> const auto& { return group.busy_cycles; });
  columns["durations"] = matrix(
      figures.groups, vessa_profile::duration_bucket_count,
      [](const auto& group) -> const auto& { return group.duration_histogram; });
  columns["tiles"] = column_of<std::uint32_t>(
      figures.tiles, [](const vessa_profile::TileActivity& tile) { return tile.physical_tile; });
  columns["tile_busy"] = matrix(
      figures.tiles, count, [](const auto& tile) -> const auto& { return tile.busy_cycles; });
  columns["kind_busy"] = matrix(
      figures.kind_busy_cycles, count, [](const auto& row) -> const auto& { return row; });
  columns["tile_waiting"] = matrix(
      figures.tiles, count, [](const auto& tile) -> const auto& { return tile.waiting_cycles; });
  return py::make_tuple(std::move(answer), columns, warnings);
}

}  // namespace

void bind_activity(py::module_& module) {
  module.attr("DURATION_BUCKET_COUNT") = vessa_profile::duration_bucket_count;
  module.def("activity", &activity, py::arg("report"), py::arg("query"), py::arg("buckets"),
             py::arg("long_run"));
}

}  // namespace vessa_python
