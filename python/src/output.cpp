// Files the package writes, through the output policy the tool keeps (vessa_io's OutputFile):
// replaced only once whole, compressed by the name's suffix, links written through, FIFOs and
// devices written in place, never over an input. Opening, writing and committing run with the
// interpreter's lock released; an open output is guarded by its own lock.
#include <Python.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "vessa_io/text.hpp"

namespace vessa_python {

namespace {

// The bytes of a str (UTF-8) or of any object with the buffer protocol (bytes, bytearray, a
// contiguous memoryview), held while the interpreter's lock is released: a bytearray cannot be
// resized while its buffer is held.
class HeldBytes {
 public:
  explicit HeldBytes(const py::handle& data) {
    if (PyUnicode_Check(data.ptr()) != 0) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(data.ptr(), &size);
      if (text == nullptr) throw py::error_already_set();
      // The UTF-8 form lives as long as the str, which the caller's argument keeps alive.
      bytes_ = std::string_view(text, static_cast<std::size_t>(size));
      return;
    }
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error(std::string("data: expected str or bytes, got ") +
                           Py_TYPE(data.ptr())->tp_name);
    }
    held_ = true;
    bytes_ =
        std::string_view(static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len));
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() {
    if (held_) PyBuffer_Release(&view_);
  }

  [[nodiscard]] std::string_view bytes() const noexcept { return bytes_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
  std::string_view bytes_;
};

// An output as a Python OutputFile holds it: empty once committed or discarded. Its lock is
// taken with the interpreter's lock released, so that a thread waiting for it holds neither.
struct HeldOutput {
  std::optional<vessa_io::OutputFile> output;
  std::mutex lock;
};

// What became of an operation on a held output, once the interpreter's lock is back.
struct Outcome {
  bool closed = false;
  std::optional<vessa_io::OutputError> error;
};

// Ends the held output: commits it when `keep`, otherwise drops it, leaving the file as it was.
[[nodiscard]] Outcome finish(HeldOutput& held, bool keep) {
  const py::gil_scoped_release released;
  const std::lock_guard lock(held.lock);
  Outcome outcome;
  outcome.closed = !held.output;
  if (held.output && keep) outcome.error = held.output->commit();
  held.output.reset();
  return outcome;
}

void raise_if_failed(const Outcome& outcome) {
  if (outcome.closed) throw py::value_error("the output is closed");
  if (outcome.error) raise_output_error(*outcome.error);
}

}  // namespace

std::string file_path(const py::handle& path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string text = encoded;
  if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return text;
}

py::str path_text(std::string_view path) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

void raise_output_error(const vessa_io::OutputError& error) {
  // The tool's message, file names escaped as the tool shows them: a traceback prints it as it
  // is.
  const py::str message(vessa_io::safe_text(error.message));
  if (error.status == 2 || error.system_error == 0) {
    PyErr_SetObject(error.status == 2 ? PyExc_ValueError : PyExc_OSError, message.ptr());
    throw py::error_already_set();
  }
  // OSError(errno, message) is the subclass that the errno stands for: PermissionError, ...
  const py::object raised =
      py::reinterpret_borrow<py::object>(PyExc_OSError)(error.system_error, message);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
  throw py::error_already_set();
}

vessa_io::OutputFile open_output(const py::handle& path, const py::handle& inputs) {
  const std::string name = file_path(path);
  std::vector<std::string> input_paths;
  for (const auto& input : inputs) input_paths.push_back(file_path(input));
  // "" and "-" name standard output for the tool; here, as for open(), "" names no file.
  if (name.empty()) {
    raise_output_error({1, "cannot write '': " + std::string(std::strerror(ENOENT)), ENOENT});
  }
  std::variant<vessa_io::OutputFile, vessa_io::OutputError> opened = vessa_io::OutputError{};
  {
    const py::gil_scoped_release released;
    opened = vessa_io::OutputFile::open(name, vessa_io::input_identities(input_paths));
  }
  if (const auto* error = std::get_if<vessa_io::OutputError>(&opened)) raise_output_error(*error);
  return std::move(std::get<vessa_io::OutputFile>(opened));
}

void commit_output(vessa_io::OutputFile& output) {
  std::optional<vessa_io::OutputError> error;
  {
    const py::gil_scoped_release released;
    error = output.commit();
  }
  if (error) raise_output_error(*error);
}

void bind_output(py::module_& module) {
  py::class_<HeldOutput, std::shared_ptr<HeldOutput>>(module, "OutputFile", R"(
A file being written as ``vessa-profile -o`` writes one. ``OutputFile(path, inputs=())`` checks
at once that ``path`` can be written and is none of ``inputs`` (any spelling, link or hard link):
ValueError when it is one, OSError with the tool's message when it cannot be written. A regular
file is replaced only by ``commit()``, once the whole output is written, keeping its permissions;
until then the new bytes are readable by their owner alone, and ``discard()`` (or an exception
leaving a ``with`` block) leaves the file as it was. Symbolic links are written through; FIFOs
and devices are written in place. A name ending in ``.gz`` or ``.zst`` is written compressed.
``with vp.OutputFile(path) as out: out.write(data)`` commits at the end of the block.)")
      .def(py::init([](const py::object& path, const py::object& inputs) {
             auto held = std::make_shared<HeldOutput>();
             held->output.emplace(open_output(path, inputs));
             return held;
           }),
           py::arg("path"), py::arg("inputs") = py::tuple())
      .def("__enter__", [](const std::shared_ptr<HeldOutput>& held) { return held; })
      .def("__exit__",
           [](HeldOutput& held, const py::object& type, const py::object&, const py::object&) {
             // An exception leaving the block leaves the file as it was.
             Outcome outcome = finish(held, type.is_none());
             outcome.closed = false;
             raise_if_failed(outcome);
             return false;
           })
      .def(
          "write",
          [](HeldOutput& held, const py::object& data) {
            const HeldBytes bytes(data);
            Outcome outcome;
            {
              const py::gil_scoped_release released;
              const std::lock_guard lock(held.lock);
              if (!held.output) {
                outcome.closed = true;
              } else if (!held.output->write(bytes.bytes())) {
                // The reason is known once the output is finished, which also removes its
                // temporary file.
                outcome.error = held.output->commit();
                held.output.reset();
              }
            }
            raise_if_failed(outcome);
          },
          py::arg("data"),
          "Appends ``data`` (bytes, or str as UTF-8). When the write fails, the output is "
          "finished as it stands, the file left as it was, and OSError says why.")
      .def(
          "commit", [](HeldOutput& held) { raise_if_failed(finish(held, true)); },
          "Puts the whole output in place; OSError when it cannot be, the file left as it was.")
      .def(
          "discard", [](HeldOutput& held) { static_cast<void>(finish(held, false)); },
          "Drops what was written; the file stays as it was.")
      .def_property_readonly(
          "closed",
          [](HeldOutput& held) {
            const py::gil_scoped_release released;
            const std::lock_guard lock(held.lock);
            return !held.output.has_value();
          },
          "Whether the output was committed or discarded.");

  module.def(
      "write_file",
      [](const py::object& path, const py::object& data, const py::object& inputs) {
        const HeldBytes bytes(data);
        vessa_io::OutputFile output = open_output(path, inputs);
        std::optional<vessa_io::OutputError> error;
        {
          const py::gil_scoped_release released;
          // A failed write shows in what commit() reports.
          static_cast<void>(output.write(bytes.bytes()));
          error = output.commit();
        }
        if (error) raise_output_error(*error);
      },
      py::arg("path"), py::arg("data"), py::arg("inputs") = py::tuple(),
      "Writes ``data`` (bytes, or str as UTF-8) to ``path`` as an OutputFile does, committed at "
      "once: ValueError when ``path`` is one of ``inputs``, OSError when it cannot be written.");
}

}  // namespace vessa_python
