// Comparisons: two query answers or two calibration databases matched by the library, as columns
// laid out as the tool's diff CSV: the row's label, presence and verdict, then base, new,
// difference and ratio of every figure.
#include "vessa_profile/compare.hpp"

#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "vessa_io_private/comparison_terms.hpp"

namespace vessa_python {

namespace {

using vessa_profile::ComparisonOrder;
using vessa_profile::DatabaseComparison;
using vessa_profile::ReportComparison;

constexpr std::array<Choice<ComparisonOrder>, 2> comparison_orders{{
    {"change", ComparisonOrder::LargestIncrease},
    {"name", ComparisonOrder::Name},
}};

// A comparison as a Python Comparison holds it: the library's rows and the threshold that their
// verdicts are judged by.
template <typename Comparison>
struct Compared {
  Comparison comparison;
  double threshold_percent = 0.0;
};

using ComparedReports = Compared<ReportComparison>;
using ComparedDatabases = Compared<DatabaseComparison>;

template <typename Row, std::size_t N>
void add_figures(py::dict& columns, const std::vector<Row>& rows,
                 const std::array<vessa_io::ComparedFigure<Row>, N>& figures,
                 double threshold_percent) {
  py::list presence;
  py::list verdicts;
  for (const Row& row : rows) {
    presence.append(py::str(vessa_profile::presence_name(row.presence)));
    verdicts.append(py::str(vessa_io::verdict_name(vessa_io::verdict_of(row, threshold_percent))));
  }
  columns["presence"] = presence;
  columns["verdict"] = verdicts;
  for (const auto& figure : figures) {
    const std::string name(figure.name);
    const auto member = figure.change;
    columns[py::str(name + "_base")] =
        column_of<std::uint64_t>(rows, [member](const Row& r) { return (r.*member).base; });
    columns[py::str(name + "_new")] =
        column_of<std::uint64_t>(rows, [member](const Row& r) { return (r.*member).current; });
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
  add_figures(columns, rows, vessa_io::group_figures, compared.threshold_percent);
  return columns;
}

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
  add_figures(columns, rows, vessa_io::measurement_figures, compared.threshold_percent);
  return columns;
}

template <typename Comparison>
void bind_compared(py::module_& module, const char* name) {
  using C = Compared<Comparison>;
  py::class_<C, std::shared_ptr<C>>(module, name)
      .def_property_readonly("base_clock_hz", [](const C& c) { return c.comparison.base_clock_hz; })
      .def_property_readonly("new_clock_hz",
                             [](const C& c) { return c.comparison.current_clock_hz; })
      .def_readonly("threshold_percent", &C::threshold_percent)
      .def("row_columns", [](const C& c) { return row_columns(c); })
      .def(
          "regressions",
          [](const C& c, double percent, std::uint64_t min_samples) {
            return vessa_profile::regressions(c.comparison, percent, min_samples);
          },
          py::arg("percent"), py::arg("min_samples"));
}

}  // namespace

void bind_compare(py::module_& module) {
  module.attr("COMPARISON_ORDERS") = choice_names<ComparisonOrder>(comparison_orders);
  bind_compared<ReportComparison>(module, "ReportComparison");
  bind_compared<DatabaseComparison>(module, "DatabaseComparison");

  module.def(
      "compare_answers",
      [](const QueryAnswer& base, const QueryAnswer& current, const std::string& order,
         double threshold_percent) {
        const ComparisonOrder chosen = choose<ComparisonOrder>(comparison_orders, "order", order);
        const py::gil_scoped_release released;
        return std::make_shared<ComparedReports>(
            ComparedReports{vessa_profile::compare_reports(base.report, current.report, chosen),
                            threshold_percent});
      },
      py::arg("base"), py::arg("new"), py::arg("order"), py::arg("threshold_percent"));

  module.def(
      "compare_databases",
      [](const vessa_profile::CalibrationDatabase& base,
         const vessa_profile::CalibrationDatabase& current, const std::string& order,
         double threshold_percent) {
        const ComparisonOrder chosen = choose<ComparisonOrder>(comparison_orders, "order", order);
        const py::gil_scoped_release released;
        return std::make_shared<ComparedDatabases>(ComparedDatabases{
            vessa_profile::compare_databases(base, current, chosen), threshold_percent});
      },
      py::arg("base"), py::arg("new"), py::arg("order"), py::arg("threshold_percent"));
}

}  // namespace vessa_python
