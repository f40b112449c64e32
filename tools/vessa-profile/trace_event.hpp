// A report's matched samples in the Chrome trace-event format, which Perfetto's UI and
// chrome://tracing open: one process for the report, one thread per physical tile, one complete
// event per sample, with times in microseconds on the common timeline written exactly enough that
// the cycle counts read back. Written as it is formatted, so the text never sits in memory whole.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_io_private/output_file.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_cli {

// Cycle counts at one clock written as microseconds: the exact value cycles × 10^6 / clock_hz,
// cut (not rounded) after the fewest decimals d that make every cut value read back, that is
// the least d with 2 × clock_hz <= 10^(6+d): the cut then loses less than half a cycle, so
// value × clock_hz / 10^6 rounded to the nearest integer is the cycle count again. Trailing
// zeros and a bare point are left out. Holds for every count up to 2^64 - 1 and every clock of
// at least 1 Hz; computed in integers only.
class MicrosecondScale {
 public:
  // At clock 0 there is no time scale and every value is written as 0.
  explicit MicrosecondScale(std::uint64_t clock_hz) noexcept;

  // The decimals a value may have: 0 up to 500,000 Hz, 4 above 0.5 GHz up to 5 GHz, 14
  // at most.
  [[nodiscard]] unsigned decimals() const noexcept { return decimals_; }

  // Appends `cycles` in microseconds. Allocates nothing once `out` has room.
  void append(fmt::memory_buffer& out, std::uint64_t cycles) const;

 private:
  std::uint64_t clock_hz_ = 0;
  unsigned decimals_ = 0;
  // 10^decimals_.
  std::uint64_t fraction_scale_ = 1;
};

// A window of the common timeline: the cycles from `from` up to, not including, `to`.
struct TimelineWindow {
  std::uint64_t from = 0;
  // The largest value stands for an open end: no sample reaches it.
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();
};

// Whether the sample occupying [offset, end_offset) is kept by `window`: when it runs during at
// least one cycle of the window, or, for a zero-length sample (offset == end_offset), when its
// instant lies in the window. An empty window (from >= to) keeps nothing.
[[nodiscard]] constexpr bool overlaps(const TimelineWindow& window, std::uint64_t offset,
                                      std::uint64_t end_offset) noexcept {
  if (window.from >= window.to) return false;
  if (offset == end_offset) return window.from <= offset && offset < window.to;
  return offset < window.to && window.from < end_offset;
}

// The samples of `report` that `query` matches and `window` keeps, in the order of a trace: by
// physical tile, then tile entry, then offset, then in report order, so that times never go back
// within a tile. One pass, and a sort only when the report's own order is not already that order.
// The samples are placed by `placement`; the pass's timeline check comes with them.
[[nodiscard]] vessa_profile::PlacedSamples trace_samples(const vessa_package::ProfileReport& report,
                                                         const vessa_profile::Query& query,
                                                         const TimelineWindow& window,
                                                         vessa_profile::Placement placement);

// One thread of a trace: the samples of one tile entry of the report, or, for an overflow track,
// those of its samples that start before an earlier one on the tile's track has ended. Viewers
// draw a thread's slices as nested calls, so samples that overlap on one tile go to a track of
// their own rather than being nested under or cut by the sample they overlap.
struct TraceTrack {
  std::size_t tile_index = 0;
  std::uint32_t physical_tile = 0;
  // 0 for the tile's own track; 1, 2, ... for its overflow tracks.
  std::uint32_t overflow = 0;
  // Whether another exported tile entry has the same physical number, so the name tells them
  // apart.
  bool shared_number = false;
};

// The threads of a trace in the order viewers show them (by tile, each tile's overflow tracks
// after its own), and for each exported sample the index of its track.
struct TraceLayout {
  std::vector<TraceTrack> tracks;
  std::vector<std::uint32_t> track_of;
};

// Every sample on the first track of its tile entry where the sample before it has ended: the
// greedy assignment, which uses as few tracks as the most samples that overlap at one instant.
// `samples` in the order of trace_samples.
[[nodiscard]] TraceLayout trace_layout(std::span<const vessa_profile::MatchedSample> samples);

// "tile N", with " (entry I)" when the number is shared, and ": overlapping" (then " 2", ...)
// for an overflow track.
[[nodiscard]] std::string track_name(const TraceTrack& track);

// What a trace holds besides its events.
struct TraceExport {
  const vessa_package::ProfileReport* report = nullptr;
  // The report's name as the user gave it; the trace's process is named after it.
  std::string_view report_name;
  // In the order of trace_samples.
  std::span<const vessa_profile::MatchedSample> samples;
  // The window as the user gave it: absent ends were not given.
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
};

// Writes the trace as one JSON object: "displayTimeUnit", "otherData" with the report's clock,
// tile and sample counts and the window, and "traceEvents", which holds the process and thread
// metadata events and then one complete ("X") event per sample, one event per line. The threads
// are the tracks of trace_layout, with ids 1, 2, ... in their order. An event is named after its
// kernel (its operation when it has no kernel, its kind when it has neither), its category is
// its kind, and its arguments describe its step: phase, epoch, operation, kernel and the metadata
// as a list of {"name", "value"} objects. Nothing that differs from sample to sample of one step
// is an argument, so viewers that tell frames apart by name and arguments pool a step's samples;
// the exact cycles follow from "ts" and "dur" (MicrosecondScale). "dur" is written so that a
// viewer adding ts + dur in doubles never finds a sample ending after the next one on its track
// starts when it does not in cycles: it is the exact duration, or the largest double below it
// for which the sum stays at the sample's end.
void write_trace_events(vessa_io::OutputFile& output, const TraceExport& trace);

}  // namespace vessa_cli
