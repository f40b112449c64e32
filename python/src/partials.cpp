// Partial calibrations: a calibration built a report at a time and merged with others, on this
// machine or elsewhere, kept or sent as its stored form (docs/partial-format.md). Adding, merging,
// finishing and the stored form run with the interpreter's lock released; a partial is guarded
// by its own lock, so threads that share one cannot see it half changed.
#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "vessa_io/partial_file.hpp"
#include "vessa_io_private/memory.hpp"
#include "vessa_profile/partial_calibration.hpp"

namespace vessa_python {

namespace {

using vessa_profile::PartialCalibration;

// A partial as a Python Partial holds it.
struct HeldPartial {
  PartialCalibration partial;
  mutable std::mutex lock;
};

// None, or the library's message for a refused add or merge.
[[nodiscard]] py::object refusal(std::optional<vessa_profile::PartialError> error) {
  if (!error) return py::none();
  return py::str(std::string(vessa_profile::message(*error)));
}

[[nodiscard]] py::object add(HeldPartial& held, const LoadedReport& loaded) {
  std::optional<vessa_profile::PartialError> error;
  {
    const py::gil_scoped_release released;
    const std::shared_lock report_lock(loaded.lock);
    const std::lock_guard partial_lock(held.lock);
    error = vessa_profile::add_report(held.partial, loaded.report);
  }
  return refusal(error);
}

// Merging a partial into itself would count its reports twice; the library refuses it as a
// shared report, and taking the one lock twice would wait for ever, so it is answered here.
[[nodiscard]] py::object merge(HeldPartial& into, const HeldPartial& other) {
  if (&into == &other) {
    if (into.partial.reports.empty()) return py::none();
    return refusal(vessa_profile::PartialError::AlreadyAdded);
  }
  std::optional<vessa_profile::PartialError> error;
  {
    const py::gil_scoped_release released;
    // Both locks at once, without an order to keep between two merges in opposite directions.
    const std::scoped_lock locks(into.lock, other.lock);
    error = vessa_profile::merge_partials(into.partial, other.partial);
  }
  return refusal(error);
}

// (database, None) or (None, the library's message). The partial is copied for the library to
// consume, and stays as it was.
[[nodiscard]] py::tuple finish(const HeldPartial& held, const std::string& target,
                               const std::string& build_id) {
  vessa_profile::CalibrationResult result;
  {
    const py::gil_scoped_release released;
    PartialCalibration copy;
    {
      const std::lock_guard lock(held.lock);
      copy = held.partial;
    }
    result = vessa_profile::finish_calibration(std::move(copy), target, build_id);
  }
  return calibration_result(std::move(result));
}

// The partial's shards as new partials; the partial stays as it was.
[[nodiscard]] std::vector<std::shared_ptr<HeldPartial>> split(const HeldPartial& held,
                                                              std::size_t shards) {
  std::vector<std::shared_ptr<HeldPartial>> out;
  const py::gil_scoped_release released;
  PartialCalibration copy;
  {
    const std::lock_guard lock(held.lock);
    copy = held.partial;
  }
  for (auto& shard : vessa_profile::split_partial(std::move(copy), shards)) {
    out.push_back(std::make_shared<HeldPartial>());
    out.back()->partial = std::move(shard);
  }
  return out;
}

// The finished shards as one database, or None when they cannot be the shards of one pool.
[[nodiscard]] std::shared_ptr<vessa_profile::CalibrationDatabase> joined(
    const std::vector<std::shared_ptr<vessa_profile::CalibrationDatabase>>& shards) {
  std::vector<vessa_profile::CalibrationDatabase> copies;
  for (const auto& shard : shards) {
    if (!shard) return nullptr;
    copies.push_back(*shard);
  }
  const py::gil_scoped_release released;
  auto database = vessa_profile::join_shards(std::move(copies));
  if (!database) return nullptr;
  return std::make_shared<vessa_profile::CalibrationDatabase>(std::move(*database));
}

[[nodiscard]] py::bytes stored(const HeldPartial& held) {
  std::string bytes;
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(held.lock);
    bytes = vessa_io::partial_bytes(held.partial);
  }
  return {bytes};
}

// Writes the stored form to `path` as `calibrate --partial -o` does; raises as a refused output.
void write(const HeldPartial& held, const py::object& path) {
  vessa_io::OutputFile output = open_output(path, py::tuple());
  {
    const py::gil_scoped_release released;
    const std::lock_guard lock(held.lock);
    // A failed write shows in what commit_output reports.
    static_cast<void>(vessa_io::write_partial(output.stream(), held.partial));
  }
  commit_output(output);
}

[[nodiscard]] py::tuple partial_outcome(
    std::variant<PartialCalibration, vessa_io::ReadError>&& read) {
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) return read_outcome(*error);
  auto held = std::make_shared<HeldPartial>();
  held->partial = std::move(std::get<PartialCalibration>(read));
  return read_outcome(py::cast(std::move(held)), {});
}

// Compute samples held: one count each.
[[nodiscard]] std::uint64_t sample_count(const HeldPartial& held) {
  const std::lock_guard lock(held.lock);
  std::uint64_t count = 0;
  for (const auto& key : held.partial.keys) count += key.counts.size();
  return count;
}

// Each report's digest as 32 hexadecimal digits, ascending: how the Python layer tells reports
// apart without the partials.
[[nodiscard]] py::list digests(const HeldPartial& held) {
  const std::lock_guard lock(held.lock);
  py::list out;
  for (const auto& digest : held.partial.reports) {
    std::array<char, 33> text{};
    std::snprintf(text.data(), text.size(), "%016llx%016llx",
                  static_cast<unsigned long long>(digest.first),
                  static_cast<unsigned long long>(digest.second));
    out.append(py::str(text.data()));
  }
  return out;
}

}  // namespace

void bind_partials(py::module_& module) {
  py::class_<HeldPartial, std::shared_ptr<HeldPartial>>(module, "Partial")
      .def(py::init<>())
      .def_property_readonly("clock_hz",
                             [](const HeldPartial& p) {
                               const std::lock_guard lock(p.lock);
                               return p.partial.clock_hz;
                             })
      .def_property_readonly("report_count",
                             [](const HeldPartial& p) {
                               const std::lock_guard lock(p.lock);
                               return p.partial.reports.size();
                             })
      .def_property_readonly("key_count",
                             [](const HeldPartial& p) {
                               const std::lock_guard lock(p.lock);
                               return p.partial.keys.size();
                             })
      .def_property_readonly("sample_count", &sample_count)
      .def_property_readonly("digests", &digests)
      .def("add", &add, py::arg("report"))
      .def("merge", &merge, py::arg("other"))
      .def("finish", &finish, py::arg("target"), py::arg("build_id"))
      .def("split", &split, py::arg("shards"))
      .def("to_bytes", &stored)
      .def("write", &write, py::arg("path"))
      .def("__eq__", [](const HeldPartial& a, const HeldPartial& b) {
        if (&a == &b) return true;
        const std::scoped_lock locks(a.lock, b.lock);
        return a.partial == b.partial;
      });

  module.def("join_shards", &joined, py::arg("shards"));

  module.def(
      "read_partial_file",
      [](const py::object& file) {
        const std::string path = file_path(file);
        std::variant<PartialCalibration, vessa_io::ReadError> read;
        {
          const py::gil_scoped_release released;
          read = vessa_io::read_partial_file(
              path, read_options(false, 1, vessa_io::default_memory_limit()));
        }
        return partial_outcome(std::move(read));
      },
      py::arg("path"));

  module.def(
      "parse_partial",
      [](const std::string& name, const py::bytes& bytes) {
        const std::string_view view = bytes_view(bytes);
        std::variant<PartialCalibration, vessa_io::ReadError> read;
        {
          const py::gil_scoped_release released;
          read = vessa_io::parse_partial(name, view,
                                         read_options(false, 1, vessa_io::default_memory_limit()));
        }
        return partial_outcome(std::move(read));
      },
      py::arg("name"), py::arg("bytes"));
}

}  // namespace vessa_python
