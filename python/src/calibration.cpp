// Calibration: pooling reports into a database with the interpreter's lock released, the
// database as columns named as the tool's JSON output names them, its JSON file, and reading a
// stored database back through the tool's reader.
#include "vessa_profile/calibration.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "vessa_io/calibration_reader.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io_private/memory.hpp"

namespace vessa_python {

namespace {

using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationMeasurement;

// calibrate_profiles takes its reports as one contiguous array, while every Python Report owns
// its own. Copying them would double the memory of the largest inputs, so the models are moved
// into an array for the call (a move takes over each vector's buffer and copies nothing) and
// moved back when it ends, however it ends. Each report is held under its exclusive lock in the
// meantime, so no query sees it emptied; the locks are taken in address order, so two
// calibrations over the same reports cannot wait for each other.
class BorrowedReports {
 public:
  explicit BorrowedReports(std::vector<LoadedReport*> owners) : owners_(std::move(owners)) {
    std::ranges::sort(owners_);
    const auto repeated = std::ranges::unique(owners_);
    owners_.erase(repeated.begin(), repeated.end());
    locks_.reserve(owners_.size());
    reports_.reserve(owners_.size());
    for (LoadedReport* owner : owners_) {
      locks_.emplace_back(owner->lock);
      reports_.push_back(std::move(owner->report));
    }
  }
  BorrowedReports(const BorrowedReports&) = delete;
  BorrowedReports& operator=(const BorrowedReports&) = delete;

  ~BorrowedReports() {
    for (std::size_t i = 0; i < reports_.size(); ++i) owners_[i]->report = std::move(reports_[i]);
  }

  [[nodiscard]] const std::vector<vessa_package::ProfileReport>& reports() const {
    return reports_;
  }

 private:
  std::vector<LoadedReport*> owners_;
  std::vector<std::unique_lock<std::shared_mutex>> locks_;
  std::vector<vessa_package::ProfileReport> reports_;
};

// (database, None) or (None, the library's message).
[[nodiscard]] py::tuple calibrate(const std::vector<std::shared_ptr<LoadedReport>>& reports,
                                  const std::string& target, const std::string& build_id) {
  std::vector<LoadedReport*> owners;
  owners.reserve(reports.size());
  for (const auto& report : reports) owners.push_back(report.get());
  vessa_profile::CalibrationResult result;
  {
    const py::gil_scoped_release released;
    const BorrowedReports borrowed(std::move(owners));
    result = vessa_profile::calibrate_profiles(borrowed.reports(), target, build_id);
  }
  return calibration_result(std::move(result));
}

[[nodiscard]] py::tuple calibration_outcome(
    std::variant<vessa_io::ReadCalibration, vessa_io::ReadError>&& read) {
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) return read_outcome(*error);
  auto& result = std::get<vessa_io::ReadCalibration>(read);
  return read_outcome(py::cast(std::make_shared<CalibrationDatabase>(std::move(result.database))),
                      result.unknown_members);
}

[[nodiscard]] py::dict measurement_columns(const CalibrationDatabase& database) {
  const auto& rows = database.measurements;
  py::list kernels;
  py::list dimensions;
  for (const auto& measurement : rows) {
    kernels.append(py::str(measurement.key.kernel));
    dimensions.append(dict_of(measurement.key.dimensions));
  }
  using M = CalibrationMeasurement;
  py::dict columns;
  columns["kernel"] = kernels;
  columns["dimensions"] = dimensions;
  columns["samples"] = column_of<std::uint64_t>(rows, [](const M& m) { return m.samples; });
  // Cycles per invocation, under the short names a calibration table uses.
  columns["minimum"] = column_of<std::uint32_t>(rows, [](const M& m) { return m.minimum_cycles; });
  columns["median"] = column_of<std::uint32_t>(rows, [](const M& m) { return m.median_cycles; });
  columns["p95"] = column_of<std::uint32_t>(rows, [](const M& m) { return m.p95_cycles; });
  columns["maximum"] = column_of<std::uint32_t>(rows, [](const M& m) { return m.maximum_cycles; });
  return columns;
}

// Writes the database's JSON file to `path` as `calibrate -o` does; raises as a refused output.
void write(const CalibrationDatabase& database, const py::object& path) {
  vessa_io::OutputFile output = open_output(path, py::tuple());
  {
    const py::gil_scoped_release released;
    // A failed write shows in what commit_output reports.
    static_cast<void>(output.write(vessa_io::calibration_json(database)));
  }
  commit_output(output);
}

}  // namespace

py::tuple calibration_result(vessa_profile::CalibrationResult&& result) {
  if (const auto* error = std::get_if<vessa_profile::CalibrationError>(&result)) {
    return py::make_tuple(py::none(), py::str(std::string(vessa_profile::message(*error))));
  }
  return py::make_tuple(
      std::make_shared<CalibrationDatabase>(std::move(std::get<CalibrationDatabase>(result))),
      py::none());
}

void bind_calibration(py::module_& module) {
  py::class_<CalibrationDatabase, std::shared_ptr<CalibrationDatabase>>(module,
                                                                        "CalibrationDatabase")
      .def_readonly("schema_version", &CalibrationDatabase::schema_version)
      .def_readonly("target", &CalibrationDatabase::target)
      .def_readonly("build_id", &CalibrationDatabase::build_id)
      .def_readonly("clock_hz", &CalibrationDatabase::clock_hz)
      .def_property_readonly("measurement_count",
                             [](const CalibrationDatabase& d) { return d.measurements.size(); })
      .def("measurement_columns", &measurement_columns)
      .def("json", [](const CalibrationDatabase& d) { return vessa_io::calibration_json(d); })
      .def("write", &write, py::arg("path"))
      .def("__eq__",
           [](const CalibrationDatabase& a, const CalibrationDatabase& b) { return a == b; });

  module.def("calibrate", &calibrate, py::arg("reports"), py::arg("target"), py::arg("build_id"));

  module.def(
      "read_calibration_file",
      [](const py::object& file, bool strict) {
        const std::string path = file_path(file);
        std::variant<vessa_io::ReadCalibration, vessa_io::ReadError> read;
        {
          const py::gil_scoped_release released;
          read = vessa_io::read_calibration_file(
              path, read_options(strict, 1, vessa_io::default_memory_limit()));
        }
        return calibration_outcome(std::move(read));
      },
      py::arg("path"), py::arg("strict"));

  module.def(
      "parse_calibration",
      [](const std::string& name, const py::bytes& text, bool strict) {
        const std::string_view view = bytes_view(text);
        std::variant<vessa_io::ReadCalibration, vessa_io::ReadError> read;
        {
          const py::gil_scoped_release released;
          read = vessa_io::parse_calibration(
              name, view, read_options(strict, 1, vessa_io::default_memory_limit()));
        }
        return calibration_outcome(std::move(read));
      },
      py::arg("name"), py::arg("text"), py::arg("strict"));
}

}  // namespace vessa_python
