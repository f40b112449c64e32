// Every matched sample as numpy columns, filled here with the interpreter's lock released, so a
// report of millions of samples becomes a DataFrame without a Python object per row. Texts are
// dictionary-coded: a code column and the distinct texts, for pandas.Categorical.from_codes.
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bindings.hpp"
#include "vessa_profile/sample.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_python {

namespace {

using vessa_package::CycleSample;
using vessa_profile::MatchedSample;
using vessa_profile::SampleOrder;

constexpr std::array<Choice<SampleOrder>, 3> sample_orders{{
    {"report", SampleOrder::Report},
    {"time", SampleOrder::Time},
    {"length", SampleOrder::Length},
}};

// Codes for texts in order of first appearance. The texts are views into the report: copy them
// out with texts() before its lock is let go.
class TextCodes {
 public:
  [[nodiscard]] std::int32_t code(std::string_view text) {
    // Neighbouring samples often share a text (a tile runs one operation's steps in a row), and
    // a comparison is cheaper than a hash.
    if (!texts_.empty() && text == texts_[static_cast<std::size_t>(last_)]) return last_;
    const auto [at, added] = codes_.try_emplace(text, static_cast<std::int32_t>(texts_.size()));
    if (added) texts_.push_back(text);
    last_ = at->second;
    return last_;
  }

  // The distinct texts, indexed by code.
  [[nodiscard]] std::vector<std::string> texts() const { return {texts_.begin(), texts_.end()}; }

 private:
  std::unordered_map<std::string_view, std::int32_t> codes_;
  std::vector<std::string_view> texts_;
  std::int32_t last_ = 0;
};

// A dictionary-coded text column as the Python layer takes it: (codes, categories).
[[nodiscard]] py::tuple coded(const py::array_t<std::int32_t>& codes,
                              const std::vector<std::string>& texts) {
  py::list categories;
  for (const auto& text : texts) categories.append(py::str(text));
  return py::make_tuple(codes, categories);
}

[[nodiscard]] const CycleSample& sample_at(const vessa_package::ProfileReport& report,
                                           const MatchedSample& matched) {
  return report.tiles[matched.tile_index].samples[matched.sample_index];
}

// The matched samples in `order`, the first `limit` of them, and what the tool would warn about
// their timeline.
struct Matched {
  std::vector<MatchedSample> samples;
  std::vector<std::string> warnings;
};

[[nodiscard]] Matched matched(const LoadedReport& loaded, const vessa_profile::Query& query,
                              const std::string& order, std::optional<std::uint64_t> limit,
                              bool long_run) {
  const SampleOrder sample_order = choose<SampleOrder>(sample_orders, "order", order);
  const py::gil_scoped_release released;
  const std::shared_lock lock(loaded.lock);
  auto placed =
      vessa_profile::matched_samples(loaded.report, query, sample_order, placement(long_run));
  auto& samples = placed.samples;
  if (limit && *limit < samples.size()) samples.resize(static_cast<std::size_t>(*limit));
  return {std::move(samples),
          timeline_warnings(loaded.report, placed.timeline, placement(long_run))};
}

// The columns of the tool's `samples` command but its metadata, in its order: tile, index,
// start_cycle, end_cycle, offset, end_offset, length, kind, kernel, operation, phase, epoch.
// Kind codes follow KINDS. Indices, offsets and lengths are signed 64-bit, so that differences
// of them (gaps, changes) are negative where they should be rather than wrapping; offsets are
// below 2^63. The counter readings stay unsigned 32-bit, as the counter wraps. With the
// timeline's warnings: (columns, warnings).
[[nodiscard]] py::tuple sample_columns(const LoadedReport& loaded,
                                       const vessa_profile::Query& query, const std::string& order,
                                       std::optional<std::uint64_t> limit, bool long_run) {
  const auto [rows, warnings] = matched(loaded, query, order, limit, long_run);
  const std::size_t n = rows.size();
  auto tile = column<std::uint32_t>(n);
  auto index = column<std::int64_t>(n);
  auto start_cycle = column<std::uint32_t>(n);
  auto end_cycle = column<std::uint32_t>(n);
  auto offset = column<std::int64_t>(n);
  auto end_offset = column<std::int64_t>(n);
  auto length = column<std::int64_t>(n);
  auto kind = column<std::int8_t>(n);
  auto kernel = column<std::int32_t>(n);
  auto operation = column<std::int32_t>(n);
  auto phase = column<std::uint32_t>(n);
  auto epoch = column<std::uint32_t>(n);
  std::vector<std::string> kernels;
  std::vector<std::string> operations;
  {
    // Raw pointers, taken while the interpreter's lock is held.
    std::uint32_t* tile_out = tile.mutable_data();
    std::int64_t* index_out = index.mutable_data();
    std::uint32_t* start_out = start_cycle.mutable_data();
    std::uint32_t* end_out = end_cycle.mutable_data();
    std::int64_t* offset_out = offset.mutable_data();
    std::int64_t* end_offset_out = end_offset.mutable_data();
    std::int64_t* length_out = length.mutable_data();
    std::int8_t* kind_out = kind.mutable_data();
    std::int32_t* kernel_out = kernel.mutable_data();
    std::int32_t* operation_out = operation.mutable_data();
    std::uint32_t* phase_out = phase.mutable_data();
    std::uint32_t* epoch_out = epoch.mutable_data();
    const py::gil_scoped_release released;
    const std::shared_lock lock(loaded.lock);
    TextCodes kernel_codes;
    TextCodes operation_codes;
    for (std::size_t i = 0; i < n; ++i) {
      const MatchedSample& row = rows[i];
      const CycleSample& sample = sample_at(loaded.report, row);
      tile_out[i] = row.physical_tile;
      index_out[i] = static_cast<std::int64_t>(row.sample_index);
      start_out[i] = sample.start_cycle;
      end_out[i] = sample.end_cycle;
      offset_out[i] = static_cast<std::int64_t>(row.offset);
      end_offset_out[i] = static_cast<std::int64_t>(row.end_offset);
      length_out[i] = row.duration;
      kind_out[i] = static_cast<std::int8_t>(vessa_profile::kind_of(sample));
      kernel_out[i] = kernel_codes.code(sample.step.kernel);
      operation_out[i] = operation_codes.code(sample.step.operation);
      phase_out[i] = sample.step.phase;
      epoch_out[i] = sample.step.epoch;
    }
    kernels = kernel_codes.texts();
    operations = operation_codes.texts();
  }
  py::dict columns;
  columns["tile"] = tile;
  columns["index"] = index;
  columns["start_cycle"] = start_cycle;
  columns["end_cycle"] = end_cycle;
  columns["offset"] = offset;
  columns["end_offset"] = end_offset;
  columns["length"] = length;
  columns["kind"] = kind;
  columns["kernel"] = coded(kernel, kernels);
  columns["operation"] = coded(operation, operations);
  columns["phase"] = phase;
  columns["epoch"] = epoch;
  return py::make_tuple(columns, warnings);
}

// The metadata of the same samples, one row per entry in the samples' order and each step's
// entry order: tile, index, name, value. With the timeline's warnings: (columns, warnings).
[[nodiscard]] py::tuple metadata_columns(const LoadedReport& loaded,
                                         const vessa_profile::Query& query,
                                         const std::string& order,
                                         std::optional<std::uint64_t> limit, bool long_run) {
  const auto [rows, warnings] = matched(loaded, query, order, limit, long_run);
  std::size_t n = 0;
  {
    const py::gil_scoped_release released;
    const std::shared_lock lock(loaded.lock);
    for (const auto& row : rows) n += sample_at(loaded.report, row).step.metadata.size();
  }
  auto tile = column<std::uint32_t>(n);
  auto index = column<std::int64_t>(n);
  auto name = column<std::int32_t>(n);
  auto value = column<std::int32_t>(n);
  std::vector<std::string> names;
  std::vector<std::string> values;
  {
    std::uint32_t* tile_out = tile.mutable_data();
    std::int64_t* index_out = index.mutable_data();
    std::int32_t* name_out = name.mutable_data();
    std::int32_t* value_out = value.mutable_data();
    const py::gil_scoped_release released;
    const std::shared_lock lock(loaded.lock);
    TextCodes name_codes;
    TextCodes value_codes;
    std::size_t i = 0;
    for (const auto& row : rows) {
      for (const auto& entry : sample_at(loaded.report, row).step.metadata) {
        tile_out[i] = row.physical_tile;
        index_out[i] = static_cast<std::int64_t>(row.sample_index);
        name_out[i] = name_codes.code(entry.name);
        value_out[i] = value_codes.code(entry.value);
        ++i;
      }
    }
    names = name_codes.texts();
    values = value_codes.texts();
  }
  py::dict columns;
  columns["tile"] = tile;
  columns["index"] = index;
  columns["name"] = coded(name, names);
  columns["value"] = coded(value, values);
  return py::make_tuple(columns, warnings);
}

}  // namespace

void bind_samples(py::module_& module) {
  module.attr("SAMPLE_ORDERS") = choice_names(sample_orders);
  module.def("sample_columns", &sample_columns, py::arg("report"), py::arg("query"),
             py::arg("order"), py::arg("limit"), py::arg("long_run"));
  module.def("metadata_columns", &metadata_columns, py::arg("report"), py::arg("query"),
             py::arg("order"), py::arg("limit"), py::arg("long_run"));
}

}  // namespace vessa_python
