// Comparisons: two query answers or two calibration databases matched by the library, as columns
// laid out as the tool's diff CSV: the row's label, presence and verdict, then base, new,
// difference and ratio of every figure.
#include "vessa_profile/compare.hpp"

#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "vessa_io_private/comparison_terms.hpp"

namespace vessa_python {

namespace {

using vessa_profile::ComparisonOrder;
using vessa_profile::DatabaseComparison;
using vessa_profile::ReportComparison;

// Maps the order names that Python passes to the library's enum. bind_compare publishes the names
// as COMPARISON_ORDERS and the compare functions resolve their `order` argument against this same
// table, so an entry added here reaches both.
constexpr std::array<Choice<ComparisonOrder>, 2> comparison_orders{{
    {"change", ComparisonOrder::LargestIncrease},
    {"name", ComparisonOrder::Name},
}};

// A comparison as a Python Comparison holds it: the library's rows and the threshold that their
// verdicts are judged by.
template <typename Comparison>
struct Compared {
  // The two members are filled by position in the compare functions, so their order here matters.
  Comparison comparison;
  // In percent, as the caller gave it: 5 means five percent. The verdicts are worked out from it
  // each time row_columns is called, not stored with the rows.
  double threshold_percent = 0.0;
};

// The figure that `name` names among `figures`; the Python layer has checked the name.
template <typename Figures>
[[nodiscard]] auto figure_named(const Figures& figures, std::string_view name) {
  // A linear scan that returns the entry's enum value by copy. The return type follows the table,
  // so one template serves both the group and the measurement figures.
  for (const auto& figure : figures) {
    if (figure.name == name) return figure.figure;
  }
  // Reached only when no entry matched; pybind11 turns it into a Python ValueError.
  throw py::value_error("by: unknown figure '" + std::string(name) + "'");
}

// Every figure of the whole comparison by name: base, new, difference and ratio (None for a zero
// base).
[[nodiscard]] py::dict change_dict(const vessa_profile::FigureChange& change) {
  // The library's `current` becomes `new` on the Python side, here and in the column names.
  py::dict out;
  out["base"] = change.base;
  out["new"] = change.current;
  out["difference"] = change.difference;
  out["ratio"] = change.ratio ? py::cast(*change.ratio) : py::none();
  return out;
}

// The two overloads of totals let bind_compared make one call for either kind of comparison; the
// argument's type picks the figures that exist for it.
[[nodiscard]] py::dict totals(const ReportComparison& comparison) {
  py::dict out;
  out["span_cycles"] = change_dict(comparison.span_cycles);
  out["work_cycles"] = change_dict(comparison.work_cycles);
  return out;
}

[[nodiscard]] py::dict totals(const DatabaseComparison& comparison) {
  py::dict out;
  out["samples"] = change_dict(comparison.samples);
  out["measurement_count"] = change_dict(comparison.measurement_count);
  return out;
}

using ComparedReports = Compared<ReportComparison>;
using ComparedDatabases = Compared<DatabaseComparison>;

// The columns of the rows' tests on their samples, after the verdict, as the tool's CSV names
// them: the basis (None when untested), the relative shift and interval bounds (NaN when
// untested or with a zero base median; -inf or inf for a bound the level does not reach), p and
// the adjusted p (NaN when untested).
void add_tests(py::dict& columns, const std::vector<vessa_profile::GroupComparison>& rows) {
  // Being constexpr, it can be read inside the lambdas below without a capture.
  constexpr double missing = std::numeric_limits<double>::quiet_NaN();
  py::list basis;
  for (const auto& row : rows) {
    // Both branches are wrapped as py::object because the conditional needs one common type, and a
    // str and None have none of their own.
    basis.append(row.test ? py::object(py::str(vessa_profile::basis_name(row.test->basis)))
                          : py::object(py::none()));
  }
  columns["length_basis"] = basis;
  using Row = vessa_profile::GroupComparison;
  // Absence has two levels here. The pointer is null when the row was not tested or its test has
  // no shift; a non-null pointer may still lead to an empty optional, when there is a shift but no
  // relative form of it.
  const auto relative = [](const Row& row) -> const std::optional<vessa_profile::RelativeShift>* {
    if (!row.test || !row.test->lengths.shift) return nullptr;
    return &row.test->lengths.shift->relative;
  };
  // Builds the reader for one field of the relative shift, so that the estimate and both bounds
  // share the same handling of absence. The returned lambda outlives this call and therefore
  // captures by value.
  const auto part = [relative](double vessa_profile::RelativeShift::*member) {
    return [relative, member](const Row& row) {
      const auto* found = relative(row);
      // The null check must come first, since the second test dereferences the pointer.
      return found != nullptr && *found ? (**found).*member : missing;
    };
  };
  columns["shift"] = column_of<double>(rows, part(&vessa_profile::RelativeShift::estimate));
  columns["shift_lower"] = column_of<double>(rows, part(&vessa_profile::RelativeShift::lower));
  columns["shift_upper"] = column_of<double>(rows, part(&vessa_profile::RelativeShift::upper));
  columns["p_value"] = column_of<double>(
      rows, [](const Row& row) { return row.test ? row.test->lengths.test.p_value : missing; });
  columns["adjusted_p"] = column_of<double>(
      rows, [](const Row& row) { return row.test ? row.test->adjusted_p : missing; });
}

// Appends the columns that follow the row's label. A Python dict keeps insertion order, so callers
// must put their label columns in first, and the order of the steps here is the order of the
// columns: presence, verdict, tests if there are any, then four columns per figure.
template <typename Row, typename Figures, typename Figure>
void add_figures(py::dict& columns, const std::vector<Row>& rows, const Figures& figures,
                 Figure leading, double threshold_percent, bool tested = false) {
  py::list presence;
  py::list verdicts;
  for (const Row& row : rows) {
    presence.append(py::str(vessa_profile::presence_name(row.presence)));
    // The verdict is judged on the leading figure, with the threshold in percent rather than as a
    // fraction.
    verdicts.append(
        py::str(vessa_io::verdict_name(vessa_io::verdict_of(row, leading, threshold_percent))));
  }
  columns["presence"] = presence;
  columns["verdict"] = verdicts;
  // add_tests accepts only group rows, so for measurement rows the call must be discarded at
  // compile time; a plain `if` would not compile.
  if constexpr (std::is_same_v<Row, vessa_profile::GroupComparison>) {
    if (tested) add_tests(columns, rows);
  }
  for (const auto& figure : figures) {
    const std::string name(figure.name);
    // A pointer to the row's member that holds this figure's change. The lambdas below copy it and
    // apply it to each row, so a figure added to the table gets its four columns with no change
    // here.
    const auto member = figure.change;
    columns[py::str(name + "_base")] =
        column_of<std::uint64_t>(rows, [member](const Row& r) { return (r.*member).base; });
    columns[py::str(name + "_new")] =
        column_of<std::uint64_t>(rows, [member](const Row& r) { return (r.*member).current; });
    // Signed, unlike the base and new columns, because a figure can move either way.
    columns[py::str(name + "_difference")] =
        column_of<std::int64_t>(rows, [member](const Row& r) { return (r.*member).difference; });
    // A zero base has no ratio: NaN, as pandas marks a missing number.
    columns[py::str(name + "_ratio")] = column_of<double>(rows, [member](const Row& r) {
      return (r.*member).ratio.value_or(std::numeric_limits<double>::quiet_NaN());
    });
  }
}

[[nodiscard]] py::dict row_columns(const ComparedReports& compared) {
  const auto& rows = compared.comparison.groups;
  py::list names;
  for (const auto& row : rows) names.append(py::str(row.name));
  py::dict columns;
  columns["name"] = names;
  // Without tests the test columns are left out altogether, not filled with NaN.
  add_figures(columns, rows, vessa_io::group_figures, compared.comparison.leading,
              compared.threshold_percent, compared.comparison.tested.has_value());
  return columns;
}

// A measurement is labelled by two columns, its kernel and a dict of its dimensions, where a group
// has a single name.
[[nodiscard]] py::dict row_columns(const ComparedDatabases& compared) {
  const auto& rows = compared.comparison.measurements;
  py::list kernels;
  py::list dimensions;
  for (const auto& row : rows) {
    kernels.append(py::str(row.key.kernel));
    dimensions.append(dict_of(row.key.dimensions));
  }
  py::dict columns;
  columns["kernel"] = kernels;
  columns["dimensions"] = dimensions;
  add_figures(columns, rows, vessa_io::measurement_figures, compared.comparison.leading,
              compared.threshold_percent);
  return columns;
}

// Registers one Python class per kind of comparison, so both offer the same members. The
// shared_ptr holder matches the make_shared results that the compare functions return.
template <typename Comparison>
void bind_compared(py::module_& module, const char* name) {
  using C = Compared<Comparison>;
  py::class_<C, std::shared_ptr<C>>(module, name)
      .def_property_readonly("base_clock_hz", [](const C& c) { return c.comparison.base_clock_hz; })
      .def_property_readonly("new_clock_hz",
                             [](const C& c) { return c.comparison.current_clock_hz; })
      .def_readonly("threshold_percent", &C::threshold_percent)
      .def_property_readonly("leading",
                             [](const C& c) { return vessa_io::leading_entry(c.comparison).name; })
      .def_property_readonly("totals", [](const C& c) { return totals(c.comparison); })
      .def("row_columns", [](const C& c) { return row_columns(c); })
      .def_property_readonly("tested",
                             [](const C& c) -> std::optional<py::dict> {
                               // Only report comparisons carry tests. The branch is discarded for
                               // databases, which always answer None.
                               if constexpr (std::is_same_v<Comparison, ReportComparison>) {
                                 if (!c.comparison.tested) return std::nullopt;
                                 py::dict out;
                                 out["threshold"] = c.comparison.tested->threshold;
                                 out["alpha"] = c.comparison.tested->alpha;
                                 out["tested_rows"] = c.comparison.tested->tested_rows;
                                 return out;
                               }
                               return std::nullopt;
                             })
      .def(
          "undecided",
          [](const C& c, std::uint64_t min_samples) -> std::vector<std::size_t> {
            // Databases answer with an empty list, so callers need not ask which kind they hold.
            if constexpr (std::is_same_v<Comparison, ReportComparison>) {
              return vessa_profile::undecided_rows(c.comparison, min_samples);
            }
            return {};
          },
          py::arg("min_samples"))
      .def(
          "regressions",
          [](const C& c, double percent, std::uint64_t min_samples) {
            // Uses the percent passed in, not the stored threshold, so its result can differ from
            // the verdict column when the two are not equal.
            return vessa_profile::regressions(c.comparison, percent, min_samples);
          },
          py::arg("percent"), py::arg("min_samples"));
}

}  // namespace

// The names and defaults are published from the tables that the functions below search, so the
// Python layer can check a name without a list of its own.
void bind_compare(py::module_& module) {
  module.attr("COMPARISON_ORDERS") = choice_names(comparison_orders);
  module.attr("GROUP_FIGURES") = choice_names(vessa_io::group_figures);
  module.attr("MEASUREMENT_FIGURES") = choice_names(vessa_io::measurement_figures);
  module.attr("DEFAULT_GROUP_FIGURE") =
      vessa_io::figure_entry(vessa_io::group_figures, vessa_io::default_group_figure).name;
  module.attr("DEFAULT_MEASUREMENT_FIGURE") =
      vessa_io::figure_entry(vessa_io::measurement_figures, vessa_io::default_measurement_figure)
          .name;
  // The classes are registered before the functions that return them, so that pybind11 can show
  // their Python names in the functions' signatures.
  bind_compared<ReportComparison>(module, "ReportComparison");
  bind_compared<DatabaseComparison>(module, "DatabaseComparison");

  module.def(
      "compare_answers",
      [](const QueryAnswer& base, const QueryAnswer& current, const std::string& order,
         const std::string& by, double threshold_percent) {
        // Both names are resolved before the comparison starts, so an unknown one raises without
        // any of that work being done.
        const ComparisonOrder chosen = choose<ComparisonOrder>(comparison_orders, "order", order);
        const auto leading = figure_named(vessa_io::group_figures, by);
        // Nothing after this line may touch a Python object. The lock is retaken when the lambda
        // returns, before pybind11 converts the result.
        const py::gil_scoped_release released;
        return std::make_shared<ComparedReports>(ComparedReports{
            vessa_profile::compare_reports(base.report, current.report, chosen, leading),
            threshold_percent});
      },
      py::arg("base"), py::arg("new"), py::arg("order"), py::arg("by"),
      py::arg("threshold_percent"));

  module.attr("DEFAULT_ALPHA") = vessa_io::default_alpha;
  // Built once, at import, by a lambda called on the spot; a tuple, so that Python code cannot
  // change it in place.
  module.attr("FIGURE_VERDICT_FIGURES") = [] {
    py::list names;
    for (const auto& figure : vessa_io::group_figures) {
      if (vessa_io::figure_verdict_only(figure.figure)) names.append(py::str(figure.name));
    }
    return py::tuple(names);
  }();

  module.def(
      "compare_report_samples",
      [](const LoadedReport& base, const LoadedReport& current, const vessa_profile::Query& query,
         const std::string& order, const std::string& by, double threshold_percent, double alpha) {
        const ComparisonOrder chosen = choose<ComparisonOrder>(comparison_orders, "order", order);
        const auto leading = figure_named(vessa_io::group_figures, by);
        // Released before the report locks are taken, so a thread waiting for a report does not
        // hold up the interpreter. Destruction runs in reverse, so the report locks are dropped
        // before the interpreter's lock is retaken.
        const py::gil_scoped_release released;
        // One report passed twice is locked once: a second shared lock by the same thread is
        // not allowed.
        const std::shared_lock base_lock(base.lock);
        // Starts out owning no lock. It is declared outside the `if` so that a lock moved into it
        // lasts through the comparison; left empty, its destructor does nothing.
        std::shared_lock<std::shared_mutex> current_lock;
        if (&current != &base) current_lock = std::shared_lock(current.lock);
        // The library takes the threshold as a fraction here while the result keeps the percent: 5
        // is passed on as 0.05 and stored as 5.
        return std::make_shared<ComparedReports>(ComparedReports{
            vessa_profile::compare_report_samples(base.report, current.report, query, chosen,
                                                  leading, threshold_percent / 100.0, alpha),
            threshold_percent});
      },
      py::arg("base"), py::arg("new"), py::arg("query"), py::arg("order"), py::arg("by"),
      py::arg("threshold_percent"), py::arg("alpha"));

  module.def(
      "compare_databases",
      [](const vessa_profile::CalibrationDatabase& base,
         const vessa_profile::CalibrationDatabase& current, const std::string& order,
         const std::string& by, double threshold_percent) {
        const ComparisonOrder chosen = choose<ComparisonOrder>(comparison_orders, "order", order);
        // Searches the measurement figures, so a name found only among the group figures raises
        // here.
        const auto leading = figure_named(vessa_io::measurement_figures, by);
        const py::gil_scoped_release released;
        return std::make_shared<ComparedDatabases>(ComparedDatabases{
            vessa_profile::compare_databases(base, current, chosen, leading), threshold_percent});
      },
      py::arg("base"), py::arg("new"), py::arg("order"), py::arg("by"),
      py::arg("threshold_percent"));
}

}  // namespace vessa_python
