// What the binding sources share: the loaded report that Python holds, the choice tables that map
// the keyword arguments' texts onto the library's enumerations, and numpy columns.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_io/report_reader.hpp"
#include "vessa_io_private/output_file.hpp"
#include "vessa_io_private/query_answer.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/timeline.hpp"

namespace vessa_python {

namespace py = pybind11;

// A report read into memory, as a Python Report object holds it. Queries read it under a shared
// lock with the interpreter's lock released, so threads query one report in parallel;
// calibration borrows the model under the exclusive lock (see calibration.cpp).
struct LoadedReport {
  vessa_package::ProfileReport report;
  // The file as the caller named it, or the stream's name; for messages.
  std::string name;
  // Samples over every tile, counted once at loading.
  std::uint64_t sample_count = 0;
  mutable std::shared_mutex lock;
};

// A query's answer as a Python QueryResult holds it, as the tool holds its answers.
using vessa_io::QueryAnswer;

// One accepted text of a keyword argument and the value it stands for.
template <typename T>
struct Choice {
  std::string_view name;
  T value;
};

// The value that `text` names among `choices`; a ValueError naming `argument` and every allowed
// text otherwise.
template <typename T>
[[nodiscard]] T choose(std::span<const Choice<T>> choices, std::string_view argument,
                       std::string_view text) {
  std::string allowed;
  for (const auto& choice : choices) {
    if (choice.name == text) return choice.value;
    allowed += allowed.empty() ? "" : ", ";
    allowed += choice.name;
  }
  throw py::value_error(std::string(argument) + ": unknown value '" + std::string(text) +
                        "'; choose one of " + allowed);
}

// The accepted texts of `choices` (Choices, or any table of entries with a `name`), in order, for
// the Python layer's messages and documentation.
template <typename Choices>
[[nodiscard]] py::tuple choice_names(const Choices& choices) {
  py::tuple names(choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) names[i] = py::str(choices[i].name);
  return names;
}

// A numpy column of one value per row, `value(row)` converted to T.
template <typename T, typename Rows, typename Value>
[[nodiscard]] py::array_t<T> column_of(const Rows& rows, Value value) {
  py::array_t<T> out(static_cast<py::ssize_t>(rows.size()));
  T* data = out.mutable_data();
  for (const auto& row : rows) *data++ = static_cast<T>(value(row));
  return out;
}

// A map of texts as a Python dict, as the JSON outputs write dimensions.
template <typename Map>
[[nodiscard]] py::dict dict_of(const Map& map) {
  py::dict out;
  for (const auto& [name, value] : map) out[py::str(name)] = py::str(value);
  return out;
}

// A new one-dimensional numpy array of `size` elements, to be filled in place.
template <typename T>
[[nodiscard]] py::array_t<T> column(std::size_t size) {
  return py::array_t<T>(static_cast<py::ssize_t>(size));
}

// How the Python layer asks for a file to be read: refuse unknown members, parsing threads (0: one
// per processor) and a memory limit in bytes (0: none).
[[nodiscard]] vessa_io::ReadOptions read_options(bool strict, unsigned threads,
                                                 std::uint64_t memory_limit);

// The outcome of a read as the Python layer takes it: (value, None, unknown members) or
// (None, error, []). The error is a dict of file, line, column, path, message and the whole text;
// each unknown member a (name, first path, count) tuple.
[[nodiscard]] py::tuple read_outcome(const py::object& value,
                                     std::span<const vessa_io::UnknownMember> unknown_members);
[[nodiscard]] py::tuple read_outcome(const vessa_io::ReadError& error);

// The outcome of a calibration as the Python layer takes it: (database, None) or (None, the
// library's message).
[[nodiscard]] py::tuple calibration_result(vessa_profile::CalibrationResult&& result);

// The bytes of a bytes object, for the reader to parse with the interpreter's lock released; the
// caller keeps the object alive.
[[nodiscard]] std::string_view bytes_view(const py::bytes& bytes);

// The path of a file as open() takes it (str, bytes or os.PathLike), in the file system's
// encoding; ValueError when it holds a NUL, which would cut it short.
[[nodiscard]] std::string file_path(const py::handle& path);

// A path (or a file's name in messages) as Python names files: a str in the file system's
// encoding, so that os.fsencode gives its bytes back, a name that is not UTF-8 included.
[[nodiscard]] py::str path_text(std::string_view path);

// Raises `error` as Python does a refused file: ValueError when the output is an input, otherwise
// OSError (the errno's own subclass, such as PermissionError) with the tool's message.
[[noreturn]] void raise_output_error(const vessa_io::OutputError& error);

// The output at `path`, opened as the tool opens -o, refused when it is one of `inputs` (an
// iterable of paths); raises as raise_output_error does. Releases the interpreter's lock.
[[nodiscard]] vessa_io::OutputFile open_output(const py::handle& path, const py::handle& inputs);

// Finishes `output` (see OutputFile::commit), raising as raise_output_error does. Releases the
// interpreter's lock.
void commit_output(vessa_io::OutputFile& output);

// How long_run=True places samples.
[[nodiscard]] constexpr vessa_profile::Placement placement(bool long_run) noexcept {
  return long_run ? vessa_profile::Placement::ExecutionOrder
                  : vessa_profile::Placement::CounterPeriod;
}

// What the tool warns about the timeline of `report` placed by `placement`, given the placing
// pass's `timeline` check, named as Python names execution-order placement. Checks every sample
// once more for the faults the placing pass does not see; call it with the report's lock held.
[[nodiscard]] std::vector<std::string> timeline_warnings(
    const vessa_package::ProfileReport& report, const vessa_profile::TimelineCheck& timeline,
    vessa_profile::Placement placement);

// Each area adds its functions and classes to the module.
void bind_reading(py::module_& module);
void bind_query(py::module_& module);
void bind_samples(py::module_& module);
void bind_phases(py::module_& module);
void bind_calibration(py::module_& module);
void bind_compare(py::module_& module);
void bind_activity(py::module_& module);
void bind_partials(py::module_& module);
void bind_output(py::module_& module);

}  // namespace vessa_python
