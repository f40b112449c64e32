// Reading reports: from a file through the tool's reader (compressed files, parallel parsing,
// errors placed in the text), or from bytes that the Python layer took from a file-like object.
// The interpreter's lock is released while the reader works.
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "bindings.hpp"
#include "vessa_io/text.hpp"
#include "vessa_io_private/memory.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_python {

namespace {

using ReadResult = std::variant<vessa_io::ReadReport, vessa_io::ReadError>;

// Turns either result of a reading into the tuple that Python receives. It creates Python objects,
// so it must run after the interpreter's lock has been taken back.
[[nodiscard]] py::tuple report_outcome(ReadResult&& read, std::string name) {
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) return read_outcome(*error);
  auto& result = std::get<vessa_io::ReadReport>(read);
  auto loaded = std::make_shared<LoadedReport>();
  loaded->report = std::move(result.report);
  loaded->name = std::move(name);
  // Counted once here, so the sample_count property need not walk the tiles: tiles with 3, 0 and 5
  // samples add 8. No lock is needed yet, as no other thread can reach the new object before it is
  // returned.
  for (const auto& tile : loaded->report.tiles) loaded->sample_count += tile.samples.size();
  // Only the `report` member was moved from `result`, so its unknown members are still intact
  // here.
  return read_outcome(py::cast(std::move(loaded)), result.unknown_members);
}

}  // namespace

// Both readers build their options here, so a file and a byte text are read under the same rules.
// Options not set here keep the library's defaults.
vessa_io::ReadOptions read_options(bool strict, unsigned threads, std::uint64_t memory_limit) {
  vessa_io::ReadOptions options;
  options.strict = strict;
  options.threads = threads;
  options.memory_limit = memory_limit;
  return options;
}

// Success gives (value, None, unknown members) and the overload below gives (None, error, []).
// Both have three entries, so the Python layer can unpack either and test the second for None.
py::tuple read_outcome(const py::object& value,
                       std::span<const vessa_io::UnknownMember> unknown_members) {
  py::list unknown;
  for (const auto& member : unknown_members) {
    unknown.append(py::make_tuple(member.name, member.first_path, member.count));
  }
  return py::make_tuple(value, py::none(), unknown);
}

py::tuple read_outcome(const vessa_io::ReadError& error) {
  py::dict described;
  described["file"] = path_text(error.file);
  described["line"] = error.line;
  described["column"] = error.column;
  described["path"] = error.path;
  described["message"] = error.message;
  described["text"] = vessa_io::describe(error);
  described["out_of_memory"] = error.out_of_memory;
  return py::make_tuple(py::none(), described, py::list());
}

// The view borrows the object's buffer, so `bytes` must outlive it. Passing a size pointer lets
// the data contain zero bytes. On failure Python's error is already set and is thrown on as it
// stands.
std::string_view bytes_view(const py::bytes& bytes) {
  char* data = nullptr;
  py::ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

void bind_reading(py::module_& module) {
  py::class_<LoadedReport, std::shared_ptr<LoadedReport>>(module, "Report")
      .def_property_readonly("clock_hz", [](const LoadedReport& r) { return r.report.clock_hz; })
      .def_property_readonly("tile_count",
                             [](const LoadedReport& r) { return r.report.tiles.size(); })
      .def_property_readonly("sample_count", [](const LoadedReport& r) { return r.sample_count; })
      .def_property_readonly("name", [](const LoadedReport& r) { return path_text(r.name); });

  module.def(
      "read_report_file",
      [](const py::object& file, bool strict, unsigned threads, std::uint64_t memory_limit) {
        // Reads a Python object, so it comes before the release below; the reader then works on a
        // C++ string.
        const std::string path = file_path(file);
        ReadResult read;
        {
          const py::gil_scoped_release released;
          read = vessa_io::read_report_file(path, read_options(strict, threads, memory_limit));
        }
        return report_outcome(std::move(read), vessa_io::message_name(path));
      },
      py::arg("path"), py::arg("strict"), py::arg("threads"), py::arg("memory_limit"));

  module.def(
      "parse_report",
      [](const std::string& name, const py::bytes& text, bool strict, unsigned threads,
         std::uint64_t memory_limit) {
        // `text` keeps the buffer alive for the whole call, and bytes objects are immutable, so
        // the parser can read the view without the interpreter's lock.
        const std::string_view view = bytes_view(text);
        ReadResult read;
        {
          const py::gil_scoped_release released;
          read = vessa_io::parse_report(name, view, read_options(strict, threads, memory_limit));
        }
        return report_outcome(std::move(read), name);
      },
      py::arg("name"), py::arg("text"), py::arg("strict"), py::arg("threads"),
      py::arg("memory_limit"));

  module.def(
      "default_memory_limit", [] { return vessa_io::default_memory_limit(); },
      "The tool's memory limit for a reading: most of the memory available now; 0 when the "
      "system does not tell.");

  // Describes a memory failure for a caller that did not go through a reader. The error passes
  // through read_outcome and only its second entry is kept, so the dict has the same keys as that
  // of a failed reading.
  module.def(
      "memory_error",
      [](const std::string& name, std::uint64_t memory_limit, std::uint64_t read) {
        const py::tuple outcome =
            read_outcome(vessa_io::memory_error(name, "report", memory_limit, read));
        return py::object(outcome[1]);
      },
      py::arg("name"), py::arg("memory_limit"), py::arg("read"));

  // Outside text made harmless for a terminal or a page, as the tool shows it.
  module.def(
      "safe_text", [](std::string_view text) { return vessa_io::safe_text(text); },
      py::arg("text"));
}

}  // namespace vessa_python
