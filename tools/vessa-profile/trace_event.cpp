#include "trace_event.hpp"

#include <fmt/compile.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "vessa_io/json_writer.hpp"
#include "vessa_io/text.hpp"
#include "vessa_profile/sample.hpp"

namespace vessa_cli {

namespace {

using vessa_package::CycleSample;
using vessa_profile::MatchedSample;

// cycles × 10^6 needs up to 84 bits, and a remainder times 10^14 up to 111.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t microseconds_per_second = 1'000'000;
constexpr std::uint64_t ten_to_the_19 = 10'000'000'000'000'000'000U;

// Output is handed on once the buffer holds this much, so memory stays flat.
constexpr std::size_t flush_bytes = std::size_t{1} << 20;

// The trace's one process.
constexpr int process_id = 1;

// The thread of a physical tile. 0 is the idle task's number on Linux, which viewers of system
// traces may set apart, so tile N is thread N + 1; the thread's name carries the tile's number.
[[nodiscard]] constexpr std::uint64_t thread_id(std::uint32_t physical_tile) {
  return std::uint64_t{physical_tile} + 1;
}

// Appends `value`, which is below 10^26 (a count of cycles times 10^6), in decimal digits.
void append_whole(fmt::memory_buffer& out, Wide value) {
  if (value <= std::numeric_limits<std::uint64_t>::max()) {
    const fmt::format_int digits(static_cast<std::uint64_t>(value));
    out.append(digits.data(), digits.data() + digits.size());
    return;
  }
  // The high part is below 10^7; the low part is written with its leading zeros.
  fmt::format_to(std::back_inserter(out), "{}{:019}",
                 static_cast<std::uint64_t>(value / ten_to_the_19),
                 static_cast<std::uint64_t>(value % ten_to_the_19));
}

[[nodiscard]] const CycleSample& sample_of(const vessa_package::ProfileReport& report,
                                           const MatchedSample& matched) {
  return report.tiles[matched.tile_index].samples[matched.sample_index];
}

// By physical tile, then offset, then report order: times never go back within a thread.
[[nodiscard]] bool trace_before(const MatchedSample& a, const MatchedSample& b) {
  if (a.physical_tile != b.physical_tile) return a.physical_tile < b.physical_tile;
  if (a.offset != b.offset) return a.offset < b.offset;
  if (a.tile_index != b.tile_index) return a.tile_index < b.tile_index;
  return a.sample_index < b.sample_index;
}

// The event's name: the kernel, else the operation, else the kind, so that no event is unnamed.
[[nodiscard]] std::string_view event_name(const CycleSample& sample) {
  if (!sample.step.kernel.empty()) return sample.step.kernel;
  if (!sample.step.operation.empty()) return sample.step.operation;
  return vessa_profile::kind_name(sample);
}

void append_optional(fmt::memory_buffer& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    fmt::format_to(std::back_inserter(out), "{}", *value);
  } else {
    out.append(std::string_view("null"));
  }
}

void append_head(fmt::memory_buffer& out, const TraceExport& trace) {
  const auto& report = *trace.report;
  std::uint64_t sample_count = 0;
  for (const auto& tile : report.tiles) sample_count += tile.samples.size();
  out.append(std::string_view("{\n  \"displayTimeUnit\": \"ns\",\n  \"otherData\": {\"report\": "));
  vessa_io::append_json_string(out, trace.report_name);
  fmt::format_to(std::back_inserter(out),
                 ", \"clock_hz\": {}, \"tile_count\": {}, \"sample_count\": {}, "
                 "\"exported_sample_count\": {}, \"from_cycle\": ",
                 report.clock_hz, report.tiles.size(), sample_count, trace.samples.size());
  append_optional(out, trace.from);
  out.append(std::string_view(", \"to_cycle\": "));
  append_optional(out, trace.to);
  out.append(std::string_view(
      ", \"timeline\": \"microseconds after the report's earliest first reading of any tile\"},\n"
      "  \"traceEvents\": [\n"));
  fmt::format_to(std::back_inserter(out),
                 R"(    {{"name": "process_name", "ph": "M", "pid": {}, "tid": 0, )"
                 R"("args": {{"name": )",
                 process_id);
  vessa_io::append_json_string(out, trace.report_name);
  out.append(std::string_view("}}"));
  // The samples come tile by tile, so each tile's first sample names its thread; the sort index
  // is the tile's rank, by which viewers order threads.
  std::uint64_t rank = 0;
  for (std::size_t i = 0; i < trace.samples.size(); ++i) {
    const std::uint32_t tile = trace.samples[i].physical_tile;
    if (i != 0 && trace.samples[i - 1].physical_tile == tile) continue;
    fmt::format_to(std::back_inserter(out),
                   ",\n    {{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": {0}, \"tid\": {1}, "
                   "\"args\": {{\"name\": \"tile {2}\"}}}},\n"
                   "    {{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"pid\": {0}, "
                   "\"tid\": {1}, \"args\": {{\"sort_index\": {3}}}}}",
                   process_id, thread_id(tile), tile, rank);
    ++rank;
  }
}

void append_event(fmt::memory_buffer& out, const MicrosecondScale& scale,
                  const MatchedSample& matched, const CycleSample& sample) {
  const auto& step = sample.step;
  out.append(std::string_view(",\n    {\"name\": "));
  vessa_io::append_json_string(out, event_name(sample));
  // Compiled formats: the event's numbers are formatted without parsing a format each time.
  fmt::format_to(std::back_inserter(out),
                 FMT_COMPILE(R"(, "cat": "{}", "ph": "X", "pid": {}, "tid": {}, )"),
                 vessa_profile::kind_name(sample), process_id, thread_id(matched.physical_tile));
  out.append(std::string_view(R"("ts": )"));
  scale.append(out, matched.offset);
  out.append(std::string_view(R"(, "dur": )"));
  scale.append(out, matched.duration);
  fmt::format_to(std::back_inserter(out),
                 FMT_COMPILE(R"(, "args": {{"phase": {}, "epoch": {}, "operation": )"), step.phase,
                 step.epoch);
  vessa_io::append_json_string(out, step.operation);
  out.append(std::string_view(R"(, "kernel": )"));
  vessa_io::append_json_string(out, step.kernel);
  out.append(std::string_view(R"(, "metadata": )"));
  vessa_io::append_metadata_json(out, step.metadata);
  fmt::format_to(std::back_inserter(out),
                 FMT_COMPILE(R"(, "offset_cycles": {}, "length_cycles": {}}}}})"), matched.offset,
                 matched.duration);
}

}  // namespace

MicrosecondScale::MicrosecondScale(std::uint64_t clock_hz) noexcept : clock_hz_(clock_hz) {
  // Cutting after d decimals loses less than 10^-d microseconds, which is less than half a cycle
  // when 10^-d × clock_hz / 10^6 <= 1/2.
  Wide bound = microseconds_per_second;
  while (Wide{clock_hz} * 2 > bound) {
    bound *= 10;
    ++decimals_;
    fraction_scale_ *= 10;
  }
}

void MicrosecondScale::append(fmt::memory_buffer& out, std::uint64_t cycles) const {
  if (clock_hz_ == 0) {
    out.push_back('0');
    return;
  }
  const Wide scaled = Wide{cycles} * microseconds_per_second;
  append_whole(out, scaled / clock_hz_);
  const auto remainder = static_cast<std::uint64_t>(scaled % clock_hz_);
  // The first decimals of remainder / clock_hz, cut: below fraction_scale_, at most 10^14.
  auto fraction = static_cast<std::uint64_t>(Wide{remainder} * fraction_scale_ / clock_hz_);
  if (fraction == 0) return;
  unsigned digits = decimals_;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  std::array<char, 20> text{};
  for (unsigned i = digits; i-- > 0;) {
    text[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.push_back('.');
  out.append(text.data(), text.data() + digits);
}

std::vector<MatchedSample> trace_samples(const vessa_package::ProfileReport& report,
                                         const vessa_profile::Query& query,
                                         const TimelineWindow& window) {
  auto samples = vessa_profile::matched_samples(report, query, vessa_profile::SampleOrder::Report);
  std::erase_if(samples, [&](const MatchedSample& matched) {
    return !overlaps(window, matched.offset, matched.end_offset);
  });
  // Reports usually list tiles in physical order and samples in time order already.
  if (!std::ranges::is_sorted(samples, trace_before)) std::ranges::sort(samples, trace_before);
  return samples;
}

void write_trace_events(OutputFile& output, const TraceExport& trace) {
  const MicrosecondScale scale(trace.report->clock_hz);
  fmt::memory_buffer out;
  append_head(out, trace);
  for (const MatchedSample& matched : trace.samples) {
    append_event(out, scale, matched, sample_of(*trace.report, matched));
    if (out.size() >= flush_bytes) {
      output.write(std::string_view(out.data(), out.size()));
      out.clear();
    }
  }
  out.append(std::string_view("\n  ]\n}\n"));
  output.write(std::string_view(out.data(), out.size()));
}

}  // namespace vessa_cli
