// The phase analysis as columns named as the tool's phases and tiles commands name their CSV
// columns, with the run's figures beside them. The analysis runs with the interpreter's lock
// released; the rows, a few per barrier or tile, become Python values afterwards.
#include "vessa_profile/phases.hpp"

#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "vessa_io_private/phase_terms.hpp"

namespace vessa_python {

namespace {

using vessa_io::BarrierOrder;
using vessa_io::PhaseValue;
using vessa_io::TileOrder;

// bind_phases publishes BARRIER_ORDERS from this same table, so a name added here is both accepted
// and listed.
constexpr std::array<Choice<BarrierOrder>, 4> barrier_orders{{
    {"time", BarrierOrder::Time},
    {"recoverable", BarrierOrder::Recoverable},
    {"wait", BarrierOrder::Wait},
    {"span", BarrierOrder::Span},
}};

constexpr std::array<Choice<TileOrder>, 3> tile_orders{{
    {"latecomer", TileOrder::Latecomer},
    {"wait", TileOrder::Wait},
    {"report", TileOrder::Report},
}};

// Only the member that `type` selects is read; Null leaves the switch and becomes None. This
// builds Python objects, so the interpreter's lock must be held.
[[nodiscard]] py::object python_value(const PhaseValue& value) {
  switch (value.type) {
    case PhaseValue::Type::Integer:
      return py::int_(value.integer);
    case PhaseValue::Type::Real:
      return py::float_(value.real);
    case PhaseValue::Type::Text:
      return py::str(std::string(value.text));
    case PhaseValue::Type::Null:
      break;
  }
  return py::none();
}

// Every figure of `terms` as a column of the rows `rows` of `records`.
template <typename Figure, std::size_t N, typename Record>
[[nodiscard]] py::dict columns_of(const std::vector<Record>& records,
                                  const std::vector<std::size_t>& rows,
                                  const std::array<vessa_io::PhaseTerm, N>& terms) {
  py::dict columns;
  for (std::size_t i = 0; i < N; ++i) {
    // The list starts with rows.size() empty slots and the inner loop fills each one. `rows` holds
    // indices into `records`, already ordered and cut: rows {2, 0} gives a column with the figure
    // of records[2], then that of records[0].
    py::list column(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The position in `terms` doubles as the Figure's numeric value, so terms[i] must name the
      // enumerator with value i. Reordering one without the other would put values under the wrong
      // column name.
      column[r] = python_value(vessa_io::value_of(records[rows[r]], static_cast<Figure>(i)));
    }
    columns[py::str(std::string(terms[i].name))] = column;
  }
  return columns;
}

[[nodiscard]] py::dict run_of(const vessa_profile::PhaseReport& analysis) {
  py::dict run;
  for (std::size_t i = 0; i < vessa_io::run_terms.size(); ++i) {
    run[py::str(std::string(vessa_io::run_terms[i].name))] =
        python_value(vessa_io::value_of(analysis, static_cast<vessa_io::RunFigure>(i)));
  }
  return run;
}

[[nodiscard]] vessa_profile::PhaseReport analysed(const LoadedReport& loaded,
                                                  const vessa_profile::Query& query) {
  // Destructors run in reverse order, so the report's lock is let go before the interpreter's lock
  // is taken back. The other way round, this thread could wait for the interpreter while still
  // holding the report. Nothing in this function may touch a Python object.
  const py::gil_scoped_release released;
  const std::shared_lock lock(loaded.lock);
  return vessa_profile::phases(loaded.report, query);
}

// No limit keeps every row and 0 keeps none. The comparison comes first so that resize never grows
// the vector, which would append index 0 and repeat the first record: 5 rows with limit 3 become
// 3, with limit 9 they stay 5.
void cut(std::vector<std::size_t>& rows, std::optional<std::uint64_t> limit) {
  if (limit && *limit < rows.size()) rows.resize(static_cast<std::size_t>(*limit));
}

// (run, columns): the run's figures and one column per barrier figure.
[[nodiscard]] py::tuple barrier_columns(const LoadedReport& loaded,
                                        const vessa_profile::Query& query, const std::string& order,
                                        std::optional<std::uint64_t> limit) {
  const auto chosen = choose<BarrierOrder>(barrier_orders, "order", order);
  const auto analysis = analysed(loaded, query);
  auto rows = vessa_io::barriers_in_order(analysis, chosen);
  // Cut after ordering, so the limit keeps the first barriers of the chosen order. The run's
  // figures come from the whole analysis and do not change with the limit.
  cut(rows, limit);
  return py::make_tuple(run_of(analysis), columns_of<vessa_io::BarrierFigure>(
                                              analysis.barriers, rows, vessa_io::barrier_terms));
}

// (run, columns): the run's figures and one column per tile figure.
[[nodiscard]] py::tuple tile_columns(const LoadedReport& loaded, const vessa_profile::Query& query,
                                     const std::string& order, std::optional<std::uint64_t> limit) {
  const auto chosen = choose<TileOrder>(tile_orders, "order", order);
  const auto analysis = analysed(loaded, query);
  auto rows = vessa_io::tiles_in_order(analysis, chosen);
  cut(rows, limit);
  return py::make_tuple(run_of(analysis), columns_of<vessa_io::TileFigure>(analysis.tiles, rows,
                                                                           vessa_io::tile_terms));
}

}  // namespace

void bind_phases(py::module_& module) {
  module.attr("BARRIER_ORDERS") = choice_names(barrier_orders);
  module.attr("TILE_ORDERS") = choice_names(tile_orders);
  // No argument has a default, so the caller passes all four; None for `limit` arrives as an empty
  // optional.
  module.def("barrier_columns", &barrier_columns, py::arg("report"), py::arg("query"),
             py::arg("order"), py::arg("limit"));
  module.def("tile_columns", &tile_columns, py::arg("report"), py::arg("query"), py::arg("order"),
             py::arg("limit"));
}

}  // namespace vessa_python
