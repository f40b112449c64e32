#include "trace_event.hpp"

#include <fmt/compile.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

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

// The thread of a track, by its index in the layout. 0 is the idle task's number on Linux, which
// viewers of system traces may set apart, so track I is thread I + 1; the thread's name carries
// the tile's number.
[[nodiscard]] constexpr std::uint64_t thread_id(std::size_t track) {
  return std::uint64_t{track} + 1;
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

// By physical tile, then tile entry, then offset, then report order: times never go back within
// a thread.
[[nodiscard]] bool trace_before(const MatchedSample& a, const MatchedSample& b) {
  if (a.physical_tile != b.physical_tile) return a.physical_tile < b.physical_tile;
  if (a.tile_index != b.tile_index) return a.tile_index < b.tile_index;
  if (a.offset != b.offset) return a.offset < b.offset;
  return a.sample_index < b.sample_index;
}

// The double that a viewer reads from a number written by MicrosecondScale.
[[nodiscard]] double read_double(std::string_view text) {
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The duration a viewer adds to `start` without passing `end`: `exact` when start + exact stays
// at or below end in doubles, otherwise end - start, lowered a unit in the last place at a time
// until the sum does. The result lies a few units in the last place below `exact` at most: the
// times are cut decimals of one scale, and start and end are nearly equal or the difference is
// exact.
[[nodiscard]] double fitted_duration(double start, double exact, double end) {
  if (start + exact <= end) return exact;
  double fitted = end - start;
  while (fitted > 0.0 && start + fitted > end) fitted = std::nextafter(fitted, 0.0);
  return fitted;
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

void append_head(fmt::memory_buffer& out, const TraceExport& trace, const TraceLayout& layout) {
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
  for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
    out.append(std::string_view(",\n    {\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": "));
    fmt::format_to(std::back_inserter(out), "{}, \"tid\": {}, \"args\": {{\"name\": ", process_id,
                   thread_id(i));
    vessa_io::append_json_string(out, track_name(layout.tracks[i]));
    fmt::format_to(std::back_inserter(out),
                   "}}}},\n    {{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"pid\": {0}, "
                   "\"tid\": {1}, \"args\": {{\"sort_index\": {2}}}}}",
                   process_id, thread_id(i), i);
  }
}

void append_event(fmt::memory_buffer& out, fmt::memory_buffer& scratch,
                  const MicrosecondScale& scale, const MatchedSample& matched,
                  const CycleSample& sample, std::size_t track) {
  const auto& step = sample.step;
  out.append(std::string_view(",\n    {\"name\": "));
  vessa_io::append_json_string(out, event_name(sample));
  // Compiled formats: the event's numbers are formatted without parsing a format each time.
  fmt::format_to(std::back_inserter(out),
                 FMT_COMPILE(R"(, "cat": "{}", "ph": "X", "pid": {}, "tid": {}, )"),
                 vessa_profile::kind_name(sample), process_id, thread_id(track));
  out.append(std::string_view(R"("ts": )"));
  const std::size_t start_at = out.size();
  scale.append(out, matched.offset);
  const double start = read_double({out.data() + start_at, out.size() - start_at});
  out.append(std::string_view(R"(, "dur": )"));
  const std::size_t duration_at = out.size();
  scale.append(out, matched.duration);
  const double exact = read_double({out.data() + duration_at, out.size() - duration_at});
  scratch.clear();
  scale.append(scratch, matched.end_offset);
  const double fitted =
      fitted_duration(start, exact, read_double({scratch.data(), scratch.size()}));
  if (fitted != exact) {
    // Shortest text that reads back as `fitted`, without an exponent.
    std::array<char, 400> text{};
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), fitted, std::chars_format::fixed);
    out.resize(duration_at);
    out.append(text.data(), written.ptr);
  }
  fmt::format_to(std::back_inserter(out),
                 FMT_COMPILE(R"(, "args": {{"phase": {}, "epoch": {}, "operation": )"), step.phase,
                 step.epoch);
  vessa_io::append_json_string(out, step.operation);
  out.append(std::string_view(R"(, "kernel": )"));
  vessa_io::append_json_string(out, step.kernel);
  out.append(std::string_view(R"(, "metadata": )"));
  vessa_io::append_metadata_json(out, step.metadata);
  out.append(std::string_view("}}"));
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

vessa_profile::PlacedSamples trace_samples(const vessa_package::ProfileReport& report,
                                           const vessa_profile::Query& query,
                                           const TimelineWindow& window,
                                           vessa_profile::Placement placement) {
  auto placed =
      vessa_profile::matched_samples(report, query, vessa_profile::SampleOrder::Report, placement);
  auto& samples = placed.samples;
  std::erase_if(samples, [&](const MatchedSample& matched) {
    return !overlaps(window, matched.offset, matched.end_offset);
  });
  // Reports usually list tiles in physical order and samples in time order already.
  if (!std::ranges::is_sorted(samples, trace_before)) std::ranges::sort(samples, trace_before);
  return placed;
}

TraceLayout trace_layout(std::span<const MatchedSample> samples) {
  TraceLayout layout;
  layout.track_of.reserve(samples.size());
  // The end of the last sample on each track of the current tile entry, its first track at
  // `first_track`.
  std::vector<std::uint64_t> ends;
  std::size_t first_track = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const MatchedSample& matched = samples[i];
    if (i == 0 || samples[i - 1].tile_index != matched.tile_index) {
      ends.clear();
      first_track = layout.tracks.size();
    }
    const auto free =
        std::ranges::find_if(ends, [&](std::uint64_t end) { return end <= matched.offset; });
    const auto overflow = static_cast<std::uint32_t>(free - ends.begin());
    if (free == ends.end()) {
      ends.push_back(matched.end_offset);
      layout.tracks.push_back({matched.tile_index, matched.physical_tile, overflow, false});
    } else {
      *free = matched.end_offset;
    }
    layout.track_of.push_back(static_cast<std::uint32_t>(first_track + overflow));
  }
  // Tracks come by physical tile, then entry: a run of one number with two entries is shared.
  for (std::size_t first = 0, last = 0; first < layout.tracks.size(); first = last) {
    const std::uint32_t number = layout.tracks[first].physical_tile;
    while (last < layout.tracks.size() && layout.tracks[last].physical_tile == number) ++last;
    if (layout.tracks[first].tile_index == layout.tracks[last - 1].tile_index) continue;
    for (std::size_t i = first; i < last; ++i) layout.tracks[i].shared_number = true;
  }
  return layout;
}

std::string track_name(const TraceTrack& track) {
  std::string name = fmt::format("tile {}", track.physical_tile);
  if (track.shared_number) name += fmt::format(" (entry {})", track.tile_index);
  if (track.overflow == 1) name += ": overlapping";
  if (track.overflow > 1) name += fmt::format(": overlapping {}", track.overflow);
  return name;
}

void write_trace_events(vessa_io::OutputFile& output, const TraceExport& trace) {
  const MicrosecondScale scale(trace.report->clock_hz);
  const TraceLayout layout = trace_layout(trace.samples);
  fmt::memory_buffer out;
  fmt::memory_buffer scratch;
  append_head(out, trace, layout);
  for (std::size_t i = 0; i < trace.samples.size(); ++i) {
    const MatchedSample& matched = trace.samples[i];
    append_event(out, scratch, scale, matched, sample_of(*trace.report, matched),
                 layout.track_of[i]);
    if (out.size() >= flush_bytes) {
      // Once a write has failed nothing more goes out: formatting the rest would be for nothing.
      if (!output.write(std::string_view(out.data(), out.size()))) return;
      out.clear();
    }
  }
  out.append(std::string_view("\n  ]\n}\n"));
  output.write(std::string_view(out.data(), out.size()));
}

}  // namespace vessa_cli
