// Queries: the library's Query record built from keyword arguments, run with the interpreter's
// lock released, and its answer as columns named as the tool's JSON output names them.
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "vessa_io_private/group_terms.hpp"
#include "vessa_io_private/timeline_warnings.hpp"
#include "vessa_profile/health.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_python {

namespace {

using vessa_io::GroupFigure;
using vessa_profile::GroupBy;
using vessa_profile::GroupSummary;
using vessa_profile::SampleRecord;
using vessa_profile::SortBy;
using vessa_profile::StepKind;

// The order matters beyond this file: sample_columns in samples.cpp writes the StepKind's numeric
// value as the kind code, and those codes are read as positions in KINDS, which is built from this
// table. Code 1 is therefore read as the second entry, Compute, so entries must stay in the order
// of the enumerators' values.
constexpr std::array<Choice<StepKind>, 4> kinds{{
    {vessa_profile::kind_name(StepKind::Exchange), StepKind::Exchange},
    {vessa_profile::kind_name(StepKind::Compute), StepKind::Compute},
    {vessa_profile::kind_name(StepKind::Synchronization), StepKind::Synchronization},
    {vessa_profile::kind_name(StepKind::Idle), StepKind::Idle},
}};

// These names serve twice: make_query looks `group_by` up here, and bind_query publishes them as
// GROUPINGS.
constexpr std::array<Choice<GroupBy>, 6> groupings{{
    {"kind", GroupBy::Kind},
    {"kernel", GroupBy::Kernel},
    {"operation", GroupBy::Operation},
    {"phase", GroupBy::Phase},
    {"tile", GroupBy::Tile},
    {"metadata", GroupBy::Metadata},
}};

constexpr std::array<Choice<SortBy>, 5> sort_orders{{
    {"phase_cycles", SortBy::PhaseCycles},
    {"work_cycles", SortBy::WorkCycles},
    {"maximum_cycles", SortBy::MaximumCycles},
    {"samples", SortBy::Samples},
    {"name", SortBy::Name},
}};

using MetadataPairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The factory behind Query's Python constructor. Optional texts arrive by value and are moved into
// the record. `limit` bounds the groups of the answer, while `samples` becomes the separate limit
// on listed samples.
[[nodiscard]] vessa_profile::Query make_query(
    const std::optional<std::string>& kind, std::optional<std::string> kernel,
    std::optional<std::string> operation, const std::vector<std::uint32_t>& tiles,
    const std::vector<std::uint32_t>& phases, std::optional<std::uint64_t> at,
    const MetadataPairs& metadata, const std::string& group_by,
    std::optional<std::string> metadata_key, const std::string& sort_by,
    std::optional<std::uint64_t> limit, std::uint64_t samples) {
  vessa_profile::Query query;
  // Without a kind the field keeps the value that Query gives it. `group_by` and `sort_by` are
  // plain strings and are looked up in every case.
  if (kind) query.kind = choose<StepKind>(kinds, "kind", *kind);
  query.kernel = std::move(kernel);
  query.operation_contains = std::move(operation);
  query.tiles.insert(tiles.begin(), tiles.end());
  query.phases.insert(phases.begin(), phases.end());
  query.at_offset = at;
  // Pairs are appended in the order given, and a repeated name stays as a separate entry. A value
  // of None arrives as an empty optional and is passed on as such, distinct from an empty text.
  for (const auto& [name, value] : metadata) query.metadata.push_back({name, value});
  query.group_by = choose<GroupBy>(groupings, "group_by", group_by);
  query.metadata_key = std::move(metadata_key);
  query.sort_by = choose<SortBy>(sort_orders, "sort_by", sort_by);
  query.limit = limit;
  query.sample_limit = samples;
  return query;
}

// (answer, warnings): the answer with every group summarised, cut to the limit afterwards, so
// that it tells how many groups there were, as the tool's JSON output does (the library cuts in
// the same order); and what the tool would warn about the timeline.
[[nodiscard]] py::tuple run_query(const LoadedReport& loaded, const vessa_profile::Query& query,
                                  bool long_run) {
  // The limit is dropped on a copy, because the caller's Query belongs to a Python object that may
  // be used again, and because its own limit is still needed for the cut below.
  vessa_profile::Query unlimited = query;
  unlimited.limit.reset();
  std::shared_ptr<QueryAnswer> answer;
  std::vector<std::string> warnings;
  {
    // The interpreter's lock is released before the report's lock is taken, and the scope's end
    // undoes this in reverse, so the thread does not wait for the interpreter while holding the
    // report. Until the closing brace, only C++ values may be touched; `answer` and `warnings` are
    // declared outside to carry the results out.
    const py::gil_scoped_release released;
    const std::shared_lock lock(loaded.lock);
    auto placed = vessa_profile::query(loaded.report, unlimited, placement(long_run));
    // Given the same placement as the query above, so that the warnings concern the timeline the
    // answer was computed on.
    warnings = timeline_warnings(loaded.report, placed.timeline, placement(long_run));
    // The report is moved out of `placed` here, so `placed.report` must not be read after this
    // line.
    answer = std::make_shared<QueryAnswer>(vessa_io::uncut_answer(std::move(placed.report)));
    // Uses the limit of the original query, since the one in `unlimited` was reset. With 40 groups
    // and a limit of 10, the answer lists 10 groups and still gives a group_count of 40.
    vessa_io::cut_groups(*answer, query.limit);
  }
  return py::make_tuple(std::move(answer), warnings);
}

// A group figure's column, named as the tool's JSON and CSV name it.
[[nodiscard]] py::str column_name(vessa_io::GroupFigure figure) {
  return py::str(std::string(vessa_io::name_of(figure)));
}

// One row per group. Each column is built by walking the same vector from front to back, so entry
// i of every column belongs to groups[i]. Names and dimensions are Python objects and go into
// lists; the figures go through column_of, whose template argument sets the column's number type.
[[nodiscard]] py::dict group_columns(const std::vector<GroupSummary>& groups) {
  py::list names;
  py::list dimensions;
  for (const auto& group : groups) {
    names.append(py::str(group.name));
    dimensions.append(dict_of(group.dimensions));
  }
  py::dict columns;
  columns["name"] = names;
  columns["dimensions"] = dimensions;
  using G = GroupSummary;
  columns[column_name(GroupFigure::SampleCount)] =
      column_of<std::uint64_t>(groups, [](const G& g) { return g.sample_count; });
  columns[column_name(GroupFigure::TileCount)] =
      column_of<std::uint64_t>(groups, [](const G& g) { return g.tile_count; });
  columns[column_name(GroupFigure::PhaseCount)] =
      column_of<std::uint64_t>(groups, [](const G& g) { return g.phase_count; });
  columns[column_name(GroupFigure::PhaseCycles)] =
      column_of<std::uint64_t>(groups, [](const G& g) { return g.phase_cycles; });
  columns[column_name(GroupFigure::PhaseMs)] =
      column_of<double>(groups, [](const G& g) { return g.phase_ms; });
  columns[column_name(GroupFigure::WorkCycles)] =
      column_of<std::uint64_t>(groups, [](const G& g) { return g.work_cycles; });
  columns[column_name(GroupFigure::AverageActiveTiles)] =
      column_of<double>(groups, [](const G& g) { return g.average_active_tiles; });
  columns[column_name(GroupFigure::MeanCycles)] =
      column_of<double>(groups, [](const G& g) { return g.mean_cycles; });
  columns[column_name(GroupFigure::P50Cycles)] =
      column_of<std::uint32_t>(groups, [](const G& g) { return g.p50_cycles; });
  columns[column_name(GroupFigure::P95Cycles)] =
      column_of<std::uint32_t>(groups, [](const G& g) { return g.p95_cycles; });
  columns[column_name(GroupFigure::MaximumCycles)] =
      column_of<std::uint32_t>(groups, [](const G& g) { return g.maximum_cycles; });
  // Offsets signed, as in the sample frames, so that their differences do not wrap.
  columns[column_name(GroupFigure::FirstOffset)] =
      column_of<std::int64_t>(groups, [](const G& g) { return g.first_offset; });
  columns[column_name(GroupFigure::LastOffset)] =
      column_of<std::int64_t>(groups, [](const G& g) { return g.last_offset; });
  return columns;
}

// The listed samples, named and typed as the sample frames of samples() (tile, offset, length,
// kind, kernel, operation, phase, epoch), so the two frames concatenate and compare; metadata as
// the JSON output writes it, a list of {"name", "value"} dicts.
[[nodiscard]] py::dict listed_sample_columns(const std::vector<SampleRecord>& samples) {
  // Not called `kinds`, which would hide the table of that name at the top of the file.
  py::list kinds_column;
  py::list operations;
  py::list kernels;
  py::list metadata;
  for (const auto& sample : samples) {
    kinds_column.append(py::str(sample.kind));
    operations.append(py::str(sample.operation));
    kernels.append(py::str(sample.kernel));
    // A new list for each sample: one without metadata still adds an empty list, which keeps this
    // column as long as the others. A list of pairs, unlike one dict per sample, also keeps
    // repeated names and the order of entries.
    py::list entries;
    for (const auto& entry : sample.metadata) {
      py::dict pair;
      pair["name"] = py::str(entry.name);
      pair["value"] = py::str(entry.value);
      entries.append(pair);
    }
    metadata.append(entries);
  }
  using S = SampleRecord;
  py::dict columns;
  columns["tile"] = column_of<std::uint32_t>(samples, [](const S& s) { return s.physical_tile; });
  // Signed, so that a difference between rows can be negative: 100 - 250 gives -150, where
  // unsigned 64-bit arithmetic would give 18446744073709551466.
  columns["offset"] = column_of<std::int64_t>(samples, [](const S& s) { return s.offset; });
  columns["length"] = column_of<std::int64_t>(samples, [](const S& s) { return s.duration; });
  columns["kind"] = kinds_column;
  columns["kernel"] = kernels;
  columns["operation"] = operations;
  columns["phase"] = column_of<std::uint32_t>(samples, [](const S& s) { return s.phase; });
  columns["epoch"] = column_of<std::uint32_t>(samples, [](const S& s) { return s.epoch; });
  columns["metadata"] = metadata;
  return columns;
}

}  // namespace

// Shared with samples.cpp, hence outside the unnamed namespace. It reads the report without
// locking it, so the caller must hold the report's lock, as run_query and samples.cpp's matched()
// do. It touches no Python object and can run with the interpreter's lock released.
std::vector<std::string> timeline_warnings(const vessa_package::ProfileReport& report,
                                           const vessa_profile::TimelineCheck& timeline,
                                           vessa_profile::Placement placement) {
  // The vessa_io qualification selects the library's function instead of calling this one again.
  // The last argument spells the option as a Python caller writes it, matching the `long_run`
  // argument of the bound functions.
  return vessa_io::timeline_warnings(
      report, timeline, placement,
      vessa_profile::check_report(report, vessa_profile::HealthScope::Placement), "long_run=True");
}

void bind_query(py::module_& module) {
  module.attr("KINDS") = choice_names(kinds);
  module.attr("GROUPINGS") = choice_names(groupings);
  module.attr("SORT_ORDERS") = choice_names(sort_orders);

  // Keyword-only and without defaults, so the Python layer must name all twelve arguments. No
  // property or setter is bound, so Python code cannot change a Query once it is built, and
  // run_query can read it with the interpreter's lock released.
  py::class_<vessa_profile::Query>(module, "Query")
      .def(py::init(&make_query), py::kw_only(), py::arg("kind"), py::arg("kernel"),
           py::arg("operation"), py::arg("tiles"), py::arg("phases"), py::arg("at"),
           py::arg("metadata"), py::arg("group_by"), py::arg("metadata_key"), py::arg("sort_by"),
           py::arg("limit"), py::arg("samples"));

  // The shared_ptr holder matches the pointer that run_query returns, so Python takes a share of
  // the same answer and no copy is made. The two column methods build new columns at each call, so
  // a caller that needs them repeatedly should keep the result.
  py::class_<QueryAnswer, std::shared_ptr<QueryAnswer>>(module, "QueryAnswer")
      .def_property_readonly("clock_hz", [](const QueryAnswer& a) { return a.report.clock_hz; })
      .def_property_readonly("tile_count", [](const QueryAnswer& a) { return a.report.tile_count; })
      .def_property_readonly("sample_count",
                             [](const QueryAnswer& a) { return a.report.sample_count; })
      .def_property_readonly("matched_sample_count",
                             [](const QueryAnswer& a) { return a.report.matched_sample_count; })
      .def_property_readonly("profile_span_cycles",
                             [](const QueryAnswer& a) { return a.report.profile_span_cycles; })
      .def_property_readonly("profile_span_ms",
                             [](const QueryAnswer& a) { return a.report.profile_span_ms; })
      .def_property_readonly("at_offset", [](const QueryAnswer& a) { return a.report.at_offset; })
      .def_property_readonly("group_count", [](const QueryAnswer& a) { return a.group_count; })
      .def("group_columns", [](const QueryAnswer& a) { return group_columns(a.report.groups); })
      .def("sample_columns",
           [](const QueryAnswer& a) { return listed_sample_columns(a.report.samples); });

  module.def("query", &run_query, py::arg("report"), py::arg("query"), py::arg("long_run"));
}

}  // namespace vessa_python
