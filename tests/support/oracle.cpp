/*
 * Recomputes what the vessa_profile library answers for queries, activity, calibration and
 * timelines by plain, slow methods, and compares the two. The check_ functions are the entry
 * points: they call the library, build the expected value with an oracle_ function, hand both to
 * first_difference and then test the library's own value against rules that need no second
 * computation. Query and activity answers first turn 32-bit cycle counters into 64-bit offsets
 * through placed_offsets, then filter with matches and name groups with group_key. The result is a
 * text: empty for agreement, otherwise the path and nature of the first problem. No state is kept
 * between calls.
 */
#include "oracle.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vessa_profile/sample.hpp"

namespace vessa_test {
namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStep;
using vessa_profile::ActivityReport;
using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationError;
using vessa_profile::CalibrationKey;
using vessa_profile::CalibrationMeasurement;
using vessa_profile::CalibrationResult;
using vessa_profile::GroupActivity;
using vessa_profile::GroupBy;
using vessa_profile::GroupSummary;
using vessa_profile::MatchedSample;
using vessa_profile::Query;
using vessa_profile::QueryReport;
using vessa_profile::SampleOrder;
using vessa_profile::SampleRecord;
using vessa_profile::SortBy;
using vessa_profile::TileActivity;

// Start and end cycles are 32-bit counter readings that wrap round, so distances between them are
// taken modulo this value. Adding it before a subtraction keeps the unsigned 64-bit difference
// from dropping below zero.
constexpr std::uint64_t counter_range = 0x100000000ULL;  // 2^32
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// ---- Texts, compared byte by byte as unsigned values ----------------------------------------

bool same_text(std::string_view left, std::string_view right) {
  // Lengths go first, so the loop can index both texts with the same i.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return false;
  }
  return true;
}

// An empty piece is found in any text, even an empty one, because the loop then still runs once
// with start 0. The size test up front rejects a longer piece at once. A piece of 2 in a text of 3
// is tried at starts 0 and 1.
bool contains(std::string_view text, std::string_view piece) {
  if (piece.size() > text.size()) return false;
  for (std::size_t start = 0; start + piece.size() <= text.size(); ++start) {
    if (same_text(text.substr(start, piece.size()), piece)) return true;
  }
  return false;
}

// Plain decimal digits, no sign, no leading zeros.
std::string decimal(std::uint32_t value) {
  // The loop below yields no digit for zero, so zero needs its own return.
  if (value == 0) return "0";
  std::string reversed;
  while (value != 0) {
    // Digits come out lowest first: 120 is gathered as "021" and turned round by the reverse
    // iterators in the return.
    reversed.push_back(static_cast<char>('0' + value % 10));
    value /= 10;
  }
  return {reversed.rbegin(), reversed.rend()};
}

// ---- Timeline ------------------------------------------------------------------------------

// end - start on the 32-bit counter circle, computed in 64 bits.
std::uint32_t length_of(const CycleSample& sample) {
  // A sample may run across the wrap: start 4294967290 and end 5 give 5 + 4294967296 - 4294967290
  // = 11. Equal start and end give 0, so a full turn of the counter reads as an empty sample.
  return static_cast<std::uint32_t>(
      (std::uint64_t{sample.end_cycle} + counter_range - sample.start_cycle) % counter_range);
}

// Forward distance from the origin to the start, in 0..2^32 - 1. A start just behind the origin
// therefore lands near the top: start 9 with origin 10 gives 4294967295.
std::uint64_t offset_of(std::uint32_t start_cycle, std::uint32_t origin) {
  return (std::uint64_t{start_cycle} + counter_range - origin) % counter_range;
}

// Every sample's offset, tile by tile in report order, under `placement`: under CounterPeriod each
// start's distance from the origin on the counter circle; under ExecutionOrder a tile's first
// sample so, and every later one at the offset of the one before it plus the forward distance
// between their starts on the counter circle.
std::vector<std::vector<std::uint64_t>> placed_offsets(const ProfileReport& report,
                                                       vessa_profile::Placement placement) {
  // One origin serves the whole report, which makes the offsets of different tiles comparable.
  const std::uint32_t origin = oracle_cycle_origin(report);
  std::vector<std::vector<std::uint64_t>> offsets;
  for (const auto& tile : report.tiles) {
    // A tile without samples still gets an empty row, so offsets[t] belongs to report.tiles[t].
    // The reference holds during the inner loop, because the outer vector grows again only on the
    // next turn.
    std::vector<std::uint64_t>& placed = offsets.emplace_back();
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const std::uint32_t start = tile.samples[i].start_cycle;
      if (placement == vessa_profile::Placement::CounterPeriod || i == 0) {
        placed.push_back(offset_of(start, origin));
      } else {
        // Summing the steps lets offsets grow past one counter period. With origin 100 and starts
        // 100, 4294967290 and 110, the last step is 116 and the last offset 4294967306, where
        // CounterPeriod would give 10. As the step is never negative, offsets within a tile do not
        // decrease here.
        placed.push_back(placed[i - 1] + offset_of(start, tile.samples[i - 1].start_cycle));
      }
    }
  }
  return offsets;
}

// A clock of zero yields +0.0 instead of a division by zero, and query_invariant_violation checks
// for exactly those bits. Reports are compared bit by bit, so the order of the floating-point
// steps matters: multiply first, then divide. 1500 cycles at 1000000 Hz give 1.5.
double milliseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

// ---- Matching ------------------------------------------------------------------------------

bool in_set(const std::set<std::uint32_t>& set, std::uint32_t value) {
  for (const auto member : set) {
    if (member == value) return true;
  }
  return false;
}

// The one filter shared by oracle_query, oracle_matched_samples and oracle_activity, so they
// select the same samples. Conditions are joined by "and", and an unset optional or an empty set
// restricts nothing. The offset must come from placed_offsets under the placement in use, since
// at_offset is tested against it.
bool matches(const Query& query, std::uint32_t tile, const CycleSample& sample,
             std::uint64_t offset, std::uint32_t length) {
  const ProfileStep& step = sample.step;
  if (query.kind && vessa_profile::kind_of(sample) != *query.kind) return false;
  if (query.kernel && !same_text(step.kernel, *query.kernel)) return false;
  if (query.operation_contains && !contains(step.operation, *query.operation_contains)) {
    return false;
  }
  if (!query.tiles.empty() && !in_set(query.tiles, tile)) return false;
  if (!query.phases.empty() && !in_set(query.phases, step.phase)) return false;
  if (query.at_offset) {
    const std::uint64_t at = *query.at_offset;
    // The end is held at the largest 64-bit value where the sum would overflow. The range is
    // half-open: offset 100 with length 10 runs at 100 to 109 but not at 110, and a sample of
    // length 0 runs at no offset.
    const std::uint64_t end = offset > u64_max - length ? u64_max : offset + length;
    if (at < offset || at >= end) return false;
  }
  // Each filter needs one metadata entry that satisfies it, and a filter without a value is
  // content with the name. When a name is repeated in a step, the search goes on until an entry
  // fits, whereas group_key settles for the first entry of that name.
  for (const auto& filter : query.metadata) {
    bool satisfied = false;
    for (const auto& entry : step.metadata) {
      if (same_text(entry.name, filter.name) &&
          (!filter.value || same_text(entry.value, *filter.value))) {
        satisfied = true;
        break;
      }
    }
    if (!satisfied) return false;
  }
  return true;
}

// ---- Groups --------------------------------------------------------------------------------

struct Interval {
  // Both bounds are placed offsets and the end is exclusive, so start == end covers nothing.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// What one group gathers while oracle_query walks the samples; summarise turns it into the
// reported figures afterwards. Lengths and intervals are kept one by one, because percentiles and
// the covered time cannot be derived from running totals.
struct Group {
  std::map<std::string, std::string> dimensions;
  // In the order the samples were met; summarise sorts a copy before it takes percentiles.
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  // Phase and epoch count as a pair, so phase 3 in two epochs makes two entries.
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  // Intervals of different tiles may overlap; covered_length counts shared cycles once.
  std::vector<Interval> intervals;
  // Plain sum of the lengths, so cycles in which several tiles run are counted once for each of
  // them.
  std::uint64_t work_cycles = 0;
  // Zero is no neutral start for a minimum, so oracle_query sets this to the first sample's offset
  // when it creates the group.
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
};

// Returns the group's name and the dimensions reported with it. The name alone identifies the
// group: oracle_query and oracle_activity look groups up by it, and both must call this function
// for their groups to line up. The dimensions follow from the same values as the name, so samples
// that share a name carry the same ones.
std::pair<std::string, std::map<std::string, std::string>> group_key(const Query& query,
                                                                     std::uint32_t tile,
                                                                     const CycleSample& sample) {
  const ProfileStep& step = sample.step;
  std::map<std::string, std::string> dimensions;
  switch (query.group_by) {
    case GroupBy::Kind:
      return {std::string(vessa_profile::kind_name(vessa_profile::kind_of(sample))), dimensions};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? std::string("(no kernel)") : step.kernel, dimensions};
    case GroupBy::Operation:
      return {step.operation, dimensions};
    case GroupBy::Phase:
      dimensions["phase"] = decimal(step.phase);
      dimensions["epoch"] = decimal(step.epoch);
      // Phase 3 in epoch 2 is named "phase 3/2".
      return {"phase " + decimal(step.phase) + "/" + decimal(step.epoch), dimensions};
    case GroupBy::Tile:
      dimensions["physicalTile"] = decimal(tile);
      return {"tile " + decimal(tile), dimensions};
    case GroupBy::Metadata: {
      const std::string key = query.metadata_key ? *query.metadata_key : std::string();
      std::string value = "(missing)";
      for (const auto& entry : step.metadata) {
        // The first entry with the key decides, even when a later one repeats the name.
        if (same_text(entry.name, key)) {
          value = entry.value;
          break;
        }
      }
      dimensions["metadataKey"] = key;
      dimensions["metadataValue"] = value;
      return {value, dimensions};
    }
  }
  // Reached when group_by holds none of the values listed above; the name and the dimensions are
  // then empty.
  return {};
}

// The union's length as the sum of the elementary segments between consecutive endpoints that
// some interval covers: quadratic, and independent of any merging sweep.
std::uint64_t covered_length(const std::vector<Interval>& intervals) {
  // The intervals [0, 10) and [5, 15) give the points 0, 5, 10 and 15. The three segments between
  // them are all covered, so the result is 15, although the lengths add up to 20.
  std::vector<std::uint64_t> points;
  for (const auto& interval : intervals) {
    points.push_back(interval.start);
    points.push_back(interval.end);
  }
  std::sort(points.begin(), points.end());
  // std::unique drops only neighbouring duplicates, hence the sort before it.
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::uint64_t total = 0;
  // Written as i + 1 < size because size - 1 would wrap round when there are no intervals.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    for (const auto& interval : intervals) {
      // Every endpoint is a point, so no interval begins or ends inside a segment. A segment is
      // thus covered wholly or not at all, and testing its two ends is enough.
      if (interval.start <= points[i] && points[i + 1] <= interval.end) {
        total += points[i + 1] - points[i];
        // One covering interval is enough; going on would count the segment again for each further
        // one.
        break;
      }
    }
  }
  return total;
}

// The values must already be sorted in ascending order. The index is rounded down and nothing is
// interpolated: for four values the 50th percentile has index 3 * 50 / 100 = 1 and the 95th has
// index 3 * 95 / 100 = 2, which is not the maximum. A percentage above 100 would index past the
// end. An empty list gives 0.
std::uint32_t percentile_of(const std::vector<std::uint32_t>& ascending, std::uint64_t percentage) {
  if (ascending.empty()) return 0;
  const std::uint64_t index = (ascending.size() - 1) * percentage / 100;
  return ascending[static_cast<std::size_t>(index)];
}

// Turns a gathered group into its reported figures. The two costly steps, sorting the lengths and
// measuring the covered time, are done once up front, and the percentiles, the maximum and the
// averages are read from their results.
GroupSummary summarise(const std::string& name, const Group& group, std::uint64_t clock_hz) {
  std::vector<std::uint32_t> durations = group.durations;
  std::sort(durations.begin(), durations.end());
  const std::uint64_t phase_cycles = covered_length(group.intervals);
  GroupSummary summary;
  summary.name = name;
  summary.dimensions = group.dimensions;
  summary.sample_count = durations.size();
  summary.tile_count = group.tiles.size();
  summary.phase_count = group.phases.size();
  summary.phase_cycles = phase_cycles;
  summary.phase_ms = milliseconds(phase_cycles, clock_hz);
  summary.work_cycles = group.work_cycles;
  // Work per covered cycle: intervals [0, 10) and [5, 15) give 20 / 15, about 1.33. Covered time
  // is zero when every sample of the group has length 0, and the guard then yields +0.0 rather
  // than a NaN.
  summary.average_active_tiles = phase_cycles == 0 ? 0.0
                                                   : static_cast<double>(group.work_cycles) /
                                                         static_cast<double>(phase_cycles);
  summary.mean_cycles = durations.empty() ? 0.0
                                          : static_cast<double>(group.work_cycles) /
                                                static_cast<double>(durations.size());
  summary.p50_cycles = percentile_of(durations, 50);
  summary.p95_cycles = percentile_of(durations, 95);
  // The longest sample stands last after the sort.
  summary.maximum_cycles = durations.empty() ? 0 : durations.back();
  summary.first_offset = group.first_offset;
  summary.last_offset = group.last_offset;
  return summary;
}

// Whether `left` is ordered before `right`: the sort field (largest first, the name
// ascending), then the earlier first offset, then the name.
bool group_before(SortBy sort_by, const GroupSummary& left, const GroupSummary& right) {
  // A case returns only when its field differs; on equality it breaks out to the shared tie-breaks
  // below. Two groups equal in field, offset and name compare false both ways, as a sort demands.
  // Within one report names are distinct, so the order leaves no ties.
  switch (sort_by) {
    case SortBy::PhaseCycles:
      if (left.phase_cycles != right.phase_cycles) return left.phase_cycles > right.phase_cycles;
      break;
    case SortBy::WorkCycles:
      if (left.work_cycles != right.work_cycles) return left.work_cycles > right.work_cycles;
      break;
    case SortBy::MaximumCycles:
      if (left.maximum_cycles != right.maximum_cycles) {
        return left.maximum_cycles > right.maximum_cycles;
      }
      break;
    case SortBy::Samples:
      if (left.sample_count != right.sample_count) return left.sample_count > right.sample_count;
      break;
    case SortBy::Name:
      if (!same_text(left.name, right.name)) return text_before(left.name, right.name);
      break;
  }
  if (left.first_offset != right.first_offset) return left.first_offset < right.first_offset;
  return text_before(left.name, right.name);
}

// ---- Listing -------------------------------------------------------------------------------

struct Candidate {
  std::uint32_t tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  // Borrowed from the report passed to oracle_query, so a candidate must not outlive that report.
  // record_of dereferences it without a test, so it has to be set first.
  const CycleSample* sample = nullptr;
};

// Called after the listing has been sorted and only for the candidates within the limit, so texts
// are not assembled for samples that drop out. Metadata keeps the step's order and its repeated
// names, since compare_records compares entries by position.
SampleRecord record_of(const Candidate& candidate) {
  const ProfileStep& step = candidate.sample->step;
  SampleRecord record;
  record.physical_tile = candidate.tile;
  record.offset = candidate.offset;
  record.duration = candidate.duration;
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = std::string(vessa_profile::kind_name(vessa_profile::kind_of(*candidate.sample)));
  record.operation = step.operation;
  record.kernel = step.kernel;
  for (const auto& entry : step.metadata) record.metadata.push_back({entry.name, entry.value});
  return record;
}

// ---- Calibration ---------------------------------------------------------------------------

// A calibration key with its dimensions in byte order.
struct Key {
  std::string kernel;
  std::map<std::string, std::string, TextBefore> dimensions;
};

// Orders keys by kernel, then dimension by dimension, the name before the value. {a: 1} comes
// before {a: 1, b: 2}, and {a: 2} comes after both. It drives the map in oracle_calibrate and also
// the order check in calibration_invariant_violation.
struct KeyBefore {
  bool operator()(const Key& left, const Key& right) const {
    if (!same_text(left.kernel, right.kernel)) return text_before(left.kernel, right.kernel);
    auto l = left.dimensions.begin();
    auto r = right.dimensions.begin();
    for (; l != left.dimensions.end() && r != right.dimensions.end(); ++l, ++r) {
      if (!same_text(l->first, r->first)) return text_before(l->first, r->first);
      if (!same_text(l->second, r->second)) return text_before(l->second, r->second);
    }
    // With the common part equal, the key with fewer dimensions comes first. Equal keys give
    // false, which std::map needs to recognise them as the same key.
    return l == left.dimensions.end() && r != right.dimensions.end();
  }
};

// An optional "+", then one or more ASCII digits and nothing else, at most 2^32 - 1; anything
// else, and 0, counts 1.
std::uint32_t invocations_in(const std::string& text) {
  // "+12" gives 12 and "007" gives 7, while "", "+", "12x", "0" and "4294967296" give 1.
  std::size_t position = 0;
  if (position < text.size() && text[position] == '+') ++position;
  // Catches both an empty text and a lone "+".
  if (position == text.size()) return 1;
  std::uint64_t value = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c < '0' || c > '9') return 1;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is below 2^32 before the next multiplication by ten and
    // cannot overflow 64 bits, however long the text is.
    if (value > 0xffffffffULL) return 1;
  }
  // The count is a divisor in oracle_calibrate, so zero must not get out.
  return value == 0 ? 1 : static_cast<std::uint32_t>(value);
}

// The first entry of that name decides. If its text cannot be read as a count the answer is 1, and
// later entries of the same name are not consulted.
std::uint32_t invocation_count(const ProfileStep& step) {
  for (const auto& entry : step.metadata) {
    if (same_text(entry.name, "invocations")) return invocations_in(entry.value);
  }
  return 1;
}

// Metadata under these three names does not become part of a calibration key, so samples that
// differ in nothing else fall under one measurement. The invocation count enters through the
// division in oracle_calibrate instead.
bool is_dimension(const std::string& name) {
  return !same_text(name, "reason") && !same_text(name, "value") && !same_text(name, "invocations");
}

// ---- Describing values ---------------------------------------------------------------------

std::string text_of(std::string_view text) {
  // Quotes, backslashes and bytes outside printable ASCII are written as \x and two hex digits, so
  // that two texts which would look alike on a terminal differ in the message. A line feed becomes
  // \x0a.
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed; without the conversion a byte from 0x80 up could be negative and
    // make a wrong index into hex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      static constexpr std::string_view hex = "0123456789abcdef";
      out += "\\x";
      out += hex[byte >> 4U];
      out += hex[byte & 15U];
    }
  }
  return out + "\"";
}

std::string text_of(double value) {
  // Gives the shortest decimal that reads back as the same value, followed by the raw bits. The
  // bits are needed because values are compared by them: two NaNs with different payloads could
  // print the same decimal. 64 characters hold either form.
  std::array<char, 64> buffer{};
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  std::string out(buffer.data(), end);
  // The buffer can be reused, since out already holds a copy of the decimal form.
  end = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                      std::bit_cast<std::uint64_t>(value), 16)
            .ptr;
  return out + " (bits 0x" + std::string(buffer.data(), end) + ")";
}

std::string text_of(const std::map<std::string, std::string>& map) {
  std::string out = "{";
  for (const auto& [name, value] : map) out += text_of(name) + ": " + text_of(value) + ", ";
  return out + "}";
}

// An unset value reads "absent", which keeps it apart from a set value of 0.
std::string text_of(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("absent");
}

// Records the first difference into `out`; later calls after a difference do nothing.
struct Differ {
  // Serves as both flag and message: empty means no difference so far, and the first_difference
  // functions return it as their answer.
  std::string out;

  void note(const std::string& path, const std::string& expected, const std::string& actual) {
    // Later notes are dropped, so the order in which callers compare fields decides which
    // difference is reported.
    if (out.empty()) out = path + ": expected " + expected + ", actual " + actual;
  }

  // Both values must have the same unsigned type. Two different integer types do not fit this
  // template and would fall to the double overload below, where large values lose digits.
  template <std::unsigned_integral T>
  void field(const std::string& path, T expected, T actual) {
    if (expected != actual) note(path, std::to_string(expected), std::to_string(actual));
  }
  void field(const std::string& path, double expected, double actual) {
    // Compared by bits instead of by ==, so that a NaN equals an identical NaN, and +0.0 and -0.0
    // count as different.
    if (std::bit_cast<std::uint64_t>(expected) != std::bit_cast<std::uint64_t>(actual)) {
      note(path, text_of(expected), text_of(actual));
    }
  }
  void field(const std::string& path, const std::string& expected, const std::string& actual) {
    if (expected != actual) note(path, text_of(expected), text_of(actual));
  }
  void field(const std::string& path, const std::map<std::string, std::string>& expected,
             const std::map<std::string, std::string>& actual) {
    if (expected != actual) note(path, text_of(expected), text_of(actual));
  }
  void field(const std::string& path, const std::optional<std::uint64_t>& expected,
             const std::optional<std::uint64_t>& actual) {
    if (expected != actual) note(path, text_of(expected), text_of(actual));
  }
  // Sizes first: a missing or extra element is named as such before its neighbours shift.
  template <typename T, typename Each>
  void list(const std::string& path, const std::vector<T>& expected, const std::vector<T>& actual,
            Each each) {
    field(path + ".size()", expected.size(), actual.size());
    // Stays within the shorter list, so both indexes are valid. The callback receives a path such
    // as groups[2] and appends the field's own name to it.
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
      each(path + "[" + std::to_string(i) + "]", expected[i], actual[i]);
    }
  }
};

// Raw counts and cycles are compared ahead of the ratios computed from them, so a wrong
// phase_cycles is reported itself and not as a wrong phase_ms or average.
void compare_groups(Differ& differ, const std::string& path, const GroupSummary& expected,
                    const GroupSummary& actual) {
  differ.field(path + ".name", expected.name, actual.name);
  differ.field(path + ".dimensions", expected.dimensions, actual.dimensions);
  differ.field(path + ".sample_count", expected.sample_count, actual.sample_count);
  differ.field(path + ".tile_count", expected.tile_count, actual.tile_count);
  differ.field(path + ".phase_count", expected.phase_count, actual.phase_count);
  differ.field(path + ".phase_cycles", expected.phase_cycles, actual.phase_cycles);
  differ.field(path + ".phase_ms", expected.phase_ms, actual.phase_ms);
  differ.field(path + ".work_cycles", expected.work_cycles, actual.work_cycles);
  differ.field(path + ".average_active_tiles", expected.average_active_tiles,
               actual.average_active_tiles);
  differ.field(path + ".mean_cycles", expected.mean_cycles, actual.mean_cycles);
  differ.field(path + ".p50_cycles", expected.p50_cycles, actual.p50_cycles);
  differ.field(path + ".p95_cycles", expected.p95_cycles, actual.p95_cycles);
  differ.field(path + ".maximum_cycles", expected.maximum_cycles, actual.maximum_cycles);
  differ.field(path + ".first_offset", expected.first_offset, actual.first_offset);
  differ.field(path + ".last_offset", expected.last_offset, actual.last_offset);
}

// Metadata is compared entry by entry in sequence: the same entries in another order are a
// difference.
void compare_records(Differ& differ, const std::string& path, const SampleRecord& expected,
                     const SampleRecord& actual) {
  differ.field(path + ".physical_tile", expected.physical_tile, actual.physical_tile);
  differ.field(path + ".offset", expected.offset, actual.offset);
  differ.field(path + ".duration", expected.duration, actual.duration);
  differ.field(path + ".phase", expected.phase, actual.phase);
  differ.field(path + ".epoch", expected.epoch, actual.epoch);
  differ.field(path + ".kind", expected.kind, actual.kind);
  differ.field(path + ".operation", expected.operation, actual.operation);
  differ.field(path + ".kernel", expected.kernel, actual.kernel);
  differ.list(path + ".metadata", expected.metadata, actual.metadata,
              [&](const std::string& at, const auto& e, const auto& a) {
                differ.field(at + ".name", e.name, a.name);
                differ.field(at + ".value", e.value, a.value);
              });
}

// The position in the report comes first, so a selection that holds the wrong sample is reported
// by its indexes before its figures.
void compare_matched(Differ& differ, const std::string& path, const MatchedSample& expected,
                     const MatchedSample& actual) {
  differ.field(path + ".tile_index", expected.tile_index, actual.tile_index);
  differ.field(path + ".sample_index", expected.sample_index, actual.sample_index);
  differ.field(path + ".physical_tile", expected.physical_tile, actual.physical_tile);
  differ.field(path + ".duration", expected.duration, actual.duration);
  differ.field(path + ".offset", expected.offset, actual.offset);
  differ.field(path + ".end_offset", expected.end_offset, actual.end_offset);
}

// The key goes before the figures, so two measurements of different keys are not reported as a
// disagreement about cycles.
void compare_measurements(Differ& differ, const std::string& path,
                          const CalibrationMeasurement& expected,
                          const CalibrationMeasurement& actual) {
  differ.field(path + ".key.kernel", expected.key.kernel, actual.key.kernel);
  differ.field(path + ".key.dimensions", expected.key.dimensions, actual.key.dimensions);
  differ.field(path + ".samples", expected.samples, actual.samples);
  differ.field(path + ".minimum_cycles", expected.minimum_cycles, actual.minimum_cycles);
  differ.field(path + ".median_cycles", expected.median_cycles, actual.median_cycles);
  differ.field(path + ".p95_cycles", expected.p95_cycles, actual.p95_cycles);
  differ.field(path + ".maximum_cycles", expected.maximum_cycles, actual.maximum_cycles);
}

// Reduces a result to a text that can be compared: errors by their message, a database by a fixed
// phrase. That tells an error from a database but says nothing about the contents of two
// databases, which first_difference handles separately.
std::string error_text(const CalibrationResult& result) {
  if (const auto* error = std::get_if<CalibrationError>(&result)) {
    return "error " + text_of(vessa_profile::message(*error));
  }
  return "a database";
}

// The reports with the order of the reports, of each one's tiles and of each tile's samples
// reversed.
std::vector<ProfileReport> reversed(std::span<const ProfileReport> reports) {
  // Works on a copy, so the caller's reports keep their order. Metadata entries are left in place:
  // where a name is repeated in a step, their order decides the value, so reversing them could
  // rightly change a calibration.
  std::vector<ProfileReport> copy(reports.rbegin(), reports.rend());
  for (auto& report : copy) {
    std::reverse(report.tiles.begin(), report.tiles.end());
    for (auto& tile : report.tiles) std::reverse(tile.samples.begin(), tile.samples.end());
  }
  return copy;
}

std::string order_name(SampleOrder order) {
  switch (order) {
    case SampleOrder::Report:
      return "report";
    case SampleOrder::Time:
      return "time";
    case SampleOrder::Length:
      return "length";
  }
  return "unknown";
}

// Grouping, sorting and the limits are left out on purpose, because they do not change how many
// samples match.
bool filters_nothing(const Query& query) {
  return !query.kind && !query.kernel && !query.operation_contains && query.tiles.empty() &&
         query.phases.empty() && query.metadata.empty() && !query.at_offset;
}

// ---- Activity ------------------------------------------------------------------------------

// Adds to each bucket of `row` (one per cell) the cycles that [start, end) shares with its cell.
void add_overlaps(std::vector<std::uint64_t>& row, const std::vector<Interval>& cells,
                  std::uint64_t start, std::uint64_t end) {
  // Gives a new, empty row one zero per cell and leaves a row that already has its full size as it
  // is. With the cells [0, 4), [4, 8) and [8, 10), a sample running [3, 9) adds 1, 4 and 1. Cells
  // that cover the whole span therefore share out a sample's full length.
  row.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint64_t low = std::max(start, cells[i].start);
    const std::uint64_t high = std::min(end, cells[i].end);
    // The test must come before the subtraction: for a cell the sample does not touch, the
    // unsigned difference would wrap to a huge number.
    if (low < high) row[i] += high - low;
  }
}

// The histogram bucket whose range [2^i, 2^(i+1)), or [0, 2) for the first, holds `length`.
std::size_t histogram_bucket(std::uint32_t length) {
  for (std::size_t i = 0; i < vessa_profile::duration_bucket_count; ++i) {
    const std::uint64_t low = i == 0 ? 0 : std::uint64_t{1} << i;
    // Computed in 64 bits, so that the upper bound 2^32 for i = 31 is representable. Lengths 0 and
    // 1 fall in bucket 0, and length 5 falls in bucket 2, which spans [4, 8).
    const std::uint64_t high = std::uint64_t{2} << i;
    if (low <= length && length < high) return i;
  }
  return vessa_profile::duration_bucket_count;  // unreachable for 32-bit lengths
}

template <typename T>
T sum_of(const std::vector<T>& values) {
  T total = 0;
  for (const T value : values) total += value;
  return total;
}

}  // namespace

// A strict order: equal texts give false, and a text comes before its own extensions, as "ab"
// before "abc". Bytes are read as unsigned, so 0x80 sorts after "z" whether or not char is signed
// on the platform.
bool text_before(std::string_view left, std::string_view right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto l = static_cast<unsigned char>(left[i]);
    const auto r = static_cast<unsigned char>(right[i]);
    if (l != r) return l < r;
  }
  return left.size() < right.size();
}

// Finds the earliest first start among the tiles when the counter may have wrapped between them.
// The first tile with samples is the reference, and the others are taken to lie within half a turn
// on either side. First starts 5 and 4294967290 give a delta of -11 and the origin 4294967290, so
// the tiles begin at offsets 11 and 0. Later samples of a tile are not consulted. Without samples
// the origin is 0.
std::uint32_t oracle_cycle_origin(const ProfileReport& report) {
  const vessa_package::TileProfile* reference_tile = nullptr;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty()) {
      reference_tile = &tile;
      break;
    }
  }
  if (reference_tile == nullptr) return 0;
  const std::uint32_t reference = reference_tile->samples[0].start_cycle;
  // Zero is the reference's own delta, so the origin can move back from the reference but not
  // forward.
  std::int64_t minimum_delta = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    // The distance from the reference, read as a signed 32-bit number.
    const std::uint64_t distance = offset_of(tile.samples[0].start_cycle, reference);
    // The upper half of the circle counts as behind the reference. A distance of exactly 2^31
    // belongs to that half and becomes -2^31.
    const std::int64_t delta =
        distance >= counter_range / 2
            ? static_cast<std::int64_t>(distance) - static_cast<std::int64_t>(counter_range)
            : static_cast<std::int64_t>(distance);
    minimum_delta = std::min(minimum_delta, delta);
  }
  // The sum of reference and delta may be negative, down to -2^31. Adding a full turn first makes
  // it positive, so the conversion to unsigned and the remainder give the right point on the
  // circle.
  const std::int64_t origin = static_cast<std::int64_t>(reference) + minimum_delta +
                              static_cast<std::int64_t>(counter_range);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(origin) % counter_range);
}

// Counts the samples that appear to start before their predecessor in the same tile and keeps the
// place of the first. Under CounterPeriod the placed offsets show it directly. Under
// ExecutionOrder they do not decrease, so the raw starts are examined: a forward step of half the
// counter or more counts as a step back. Starts 100 and then 90 make a step of 4294967286 and are
// flagged.
vessa_profile::TimelineCheck oracle_timeline_check(const ProfileReport& report,
                                                   vessa_profile::Placement placement) {
  const auto offsets = placed_offsets(report, placement);
  vessa_profile::TimelineCheck check;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    // Starts at 1 because a tile's first sample has no predecessor.
    for (std::size_t i = 1; i < samples.size(); ++i) {
      const bool flagged =
          placement == vessa_profile::Placement::CounterPeriod
              ? offsets[t][i] < offsets[t][i - 1]
              : offset_of(samples[i].start_cycle, samples[i - 1].start_cycle) >= counter_range / 2;
      if (!flagged) continue;
      // Records the place of the first flagged sample in report order. When nothing is flagged,
      // these fields keep the defaults of TimelineCheck.
      if (check.count == 0) {
        check.tile_index = t;
        check.physical_tile = report.tiles[t].physical_tile;
        check.sample_index = i;
      }
      ++check.count;
    }
  }
  return check;
}

// Works in passes: totals and span over the whole report, then the matched samples into groups and
// candidates, then sorting and cutting. Cutting has to come last, since the limits keep the head
// of the sorted lists.
QueryReport oracle_query(const ProfileReport& report, const Query& query,
                         vessa_profile::Placement placement) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;
  // Counts the samples before any filter, unlike matched_sample_count.
  for (const auto& tile : report.tiles) result.sample_count += tile.samples.size();

  const auto offsets = placed_offsets(report, placement);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    for (std::size_t i = 0; i < report.tiles[t].samples.size(); ++i) {
      // The span is taken over the whole report, so it does not shrink when a query filters
      // samples out. The sum is 64-bit, because a sample may end beyond 2^32.
      const std::uint64_t end = offsets[t][i] + length_of(report.tiles[t].samples[i]);
      result.profile_span_cycles = std::max(result.profile_span_cycles, end);
    }
  }

  // Ordered by name only for lookup; the groups are fully sorted below.
  std::map<std::string, Group> groups;
  // Stays empty when sample_limit is 0, which spares gathering and sorting a listing nobody asked
  // for.
  std::vector<Candidate> candidates;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& tile = report.tiles[t];
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const auto& sample = tile.samples[i];
      const std::uint64_t offset = offsets[t][i];
      const std::uint32_t length = length_of(sample);
      if (!matches(query, tile.physical_tile, sample, offset, length)) continue;
      ++result.matched_sample_count;
      auto [name, dimensions] = group_key(query, tile.physical_tile, sample);
      auto found = groups.find(name);
      if (found == groups.end()) {
        Group created;
        created.dimensions = dimensions;
        // Needed because a minimum against the default 0 would stay at 0 for a group that starts
        // later.
        created.first_offset = offset;
        found = groups.emplace(name, created).first;
      }
      Group& group = found->second;
      group.durations.push_back(length);
      group.tiles.insert(tile.physical_tile);
      // Sets drop repeats, so tile_count and phase_count become numbers of distinct tiles and of
      // distinct phase and epoch pairs.
      group.phases.insert({sample.step.phase, sample.step.epoch});
      group.intervals.push_back({offset, offset + length});
      group.work_cycles += length;
      group.first_offset = std::min(group.first_offset, offset);
      // Holds the latest end, not the latest start: offset 100 with length 10 gives 110.
      group.last_offset = std::max(group.last_offset, offset + length);
      if (query.sample_limit > 0) {
        candidates.push_back({tile.physical_tile, offset, length, &sample});
      }
    }
  }

  for (const auto& [name, group] : groups) {
    result.groups.push_back(summarise(name, group, report.clock_hz));
  }
  std::stable_sort(result.groups.begin(), result.groups.end(),
                   [&](const GroupSummary& left, const GroupSummary& right) {
                     return group_before(query.sort_by, left, right);
                   });
  // Cuts after the sort, so the foremost groups stay. A limit of 0 leaves none, and an unset one
  // keeps them all. matched_sample_count still includes the samples of the groups cut off.
  if (query.limit && *query.limit < result.groups.size()) {
    result.groups.resize(static_cast<std::size_t>(*query.limit));
  }

  // Longest first, then the lower tile number, then the earlier offset; full ties keep report
  // order because the sort is stable. oracle_matched_samples uses the same keys for
  // SampleOrder::Length, and check_query relies on the listing being the head of that order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& left, const Candidate& right) {
                     if (left.duration != right.duration) return left.duration > right.duration;
                     if (left.tile != right.tile) return left.tile < right.tile;
                     return left.offset < right.offset;
                   });
  for (const auto& candidate : candidates) {
    if (result.samples.size() >= query.sample_limit) break;
    result.samples.push_back(record_of(candidate));
  }

  result.profile_span_ms = milliseconds(result.profile_span_cycles, report.clock_hz);
  return result;
}

// Selects the same samples as oracle_query, but returns their positions in the report and leaves
// them ungrouped and uncut by the query's limits. SampleOrder::Report needs no sort, as the walk
// itself goes in that order.
std::vector<MatchedSample> oracle_matched_samples(const ProfileReport& report, const Query& query,
                                                  SampleOrder order,
                                                  vessa_profile::Placement placement) {
  const auto offsets = placed_offsets(report, placement);
  std::vector<MatchedSample> matched;
  for (std::size_t tile_index = 0; tile_index < report.tiles.size(); ++tile_index) {
    const auto& tile = report.tiles[tile_index];
    for (std::size_t sample_index = 0; sample_index < tile.samples.size(); ++sample_index) {
      const CycleSample& sample = tile.samples[sample_index];
      const std::uint64_t offset = offsets[tile_index][sample_index];
      const std::uint32_t length = length_of(sample);
      if (!matches(query, tile.physical_tile, sample, offset, length)) continue;
      MatchedSample entry;
      // The position in report.tiles, which need not equal physical_tile, the number the tile
      // itself carries.
      entry.tile_index = tile_index;
      entry.sample_index = sample_index;
      entry.physical_tile = tile.physical_tile;
      entry.duration = length;
      entry.offset = offset;
      entry.end_offset = offset + length;
      matched.push_back(entry);
    }
  }
  // Stable sorts of the list in report order: samples equal on every key keep that order.
  if (order == SampleOrder::Time) {
    std::stable_sort(matched.begin(), matched.end(),
                     [](const MatchedSample& left, const MatchedSample& right) {
                       if (left.offset != right.offset) return left.offset < right.offset;
                       return left.physical_tile < right.physical_tile;
                     });
  } else if (order == SampleOrder::Length) {
    // Must keep the same keys as the candidate sort in oracle_query.
    std::stable_sort(matched.begin(), matched.end(),
                     [](const MatchedSample& left, const MatchedSample& right) {
                       if (left.duration != right.duration) return left.duration > right.duration;
                       if (left.physical_tile != right.physical_tile) {
                         return left.physical_tile < right.physical_tile;
                       }
                       return left.offset < right.offset;
                     });
  }
  return matched;
}

// Spreads the matched samples' cycles over equal cells of the span, by group, tile, kind and in
// total. oracle_query has to run first: its span fixes the cells, and its sorted and limited
// groups fix which group rows are returned and in what order.
ActivityReport oracle_activity(const ProfileReport& report, const Query& query,
                               std::uint64_t buckets, vessa_profile::Placement placement) {
  ActivityReport result;
  result.query = oracle_query(report, query, placement);
  const std::uint64_t span = result.query.profile_span_cycles;

  // The cells of the buckets: of equal length, the longest that leaves no more cells than asked
  // (nor than the span's cycles), the last cut at the span.
  std::vector<Interval> cells;
  // Bounded by the span so that no cell is empty. It is 0 when no buckets are asked for or the
  // span is 0; cells, and with it the rows, then stay empty.
  const std::uint64_t most = std::min(buckets, span);
  if (most > 0) {
    // Rounded up. A span of 10 in at most 4 cells gives length 3 and the cells [0, 3), [3, 6), [6,
    // 9) and [9, 10). With at most 6 the length is 2, which makes 5 cells, fewer than asked.
    const std::uint64_t length = (span + most - 1) / most;
    for (std::uint64_t start = 0; start < span; start += length) {
      cells.push_back({start, std::min(start + length, span)});
    }
    // Taken from the cells made, because rounding the length up can leave fewer than requested.
    result.buckets.count = cells.size();
    result.buckets.bucket_cycles = length;
    result.buckets.last_bucket_cycles = cells.back().end - cells.back().start;
  }

  std::map<std::string, GroupActivity> groups;
  std::map<std::uint32_t, TileActivity> tiles;
  // Sized before the walk, so the rows have one entry per cell even when no sample matches.
  result.busy_cycles.assign(cells.size(), 0);
  for (auto& row : result.kind_busy_cycles) row.assign(cells.size(), 0);
  const auto offsets = placed_offsets(report, placement);
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& tile = report.tiles[t];
    // matches would reject these samples anyway; skipping the tile here also keeps it from getting
    // a row.
    if (!query.tiles.empty() && !query.tiles.contains(tile.physical_tile)) continue;
    // Every kept tile has a row, even without a matched sample.
    TileActivity& row = tiles[tile.physical_tile];
    row.physical_tile = tile.physical_tile;
    // Report tiles with the same physical number share a row. resize does not touch entries that
    // exist, so the cycles of an earlier one are kept.
    row.busy_cycles.resize(cells.size());
    row.waiting_cycles.resize(cells.size());
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const auto& sample = tile.samples[i];
      const std::uint64_t offset = offsets[t][i];
      const std::uint32_t length = length_of(sample);
      if (!matches(query, tile.physical_tile, sample, offset, length)) continue;
      GroupActivity& group = groups[group_key(query, tile.physical_tile, sample).first];
      // Also gives a new group's row its size, even when its first sample has length 0 and adds no
      // cycles.
      add_overlaps(group.busy_cycles, cells, offset, offset + length);
      ++group.duration_histogram.at(histogram_bucket(length));
      // A value outside the enumeration counts as idle.
      const auto kind = std::min<std::size_t>(static_cast<std::size_t>(sample.step.kind), 3);
      add_overlaps(row.busy_cycles, cells, offset, offset + length);
      // Waiting is added on top of busy, not in place of it, so in each bucket it is at most the
      // busy count.
      if (sample.step.kind == vessa_package::ProfileStepKind::Synchronization ||
          sample.step.kind == vessa_package::ProfileStepKind::Idle) {
        add_overlaps(row.waiting_cycles, cells, offset, offset + length);
      }
      add_overlaps(result.busy_cycles, cells, offset, offset + length);
      add_overlaps(result.kind_busy_cycles.at(kind), cells, offset, offset + length);
    }
  }
  // Follows the summaries, so index g means the same group in both lists. Groups cut by the limit
  // get no row here, though their cycles remain in the totals. at() finds each name because both
  // walks use the same filter and the same group_key.
  for (const GroupSummary& summary : result.query.groups) {
    result.groups.push_back(groups.at(summary.name));
  }
  // The map is ordered by physical tile number, so the rows come out ascending and without
  // repeats. It is not used again, so its rows can be moved.
  for (auto& [number, tile] : tiles) result.tiles.push_back(std::move(tile));
  return result;
}

CalibrationResult oracle_calibrate(std::span<const ProfileReport> reports, std::string_view target,
                                   std::string_view build_id) {
  // First pass: the two failures, before any sample is read.
  if (reports.empty()) return CalibrationError::NoProfiles;
  for (const auto& report : reports) {
    // Cycle counts taken at different clocks cannot share one database, which holds a single
    // clock_hz. Indexing reports[0] relies on the empty case having returned already.
    if (report.clock_hz != reports[0].clock_hz) return CalibrationError::ClockMismatch;
  }

  // Second pass: every qualifying sample, normalised to one invocation, under its key.
  std::map<Key, std::vector<std::uint32_t>, KeyBefore> groups;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const ProfileStep& step = sample.step;
        // This test and the next one decide what qualifies; calibration_invariant_violation counts
        // samples by the same two conditions.
        if (step.kind != vessa_package::ProfileStepKind::Compute) continue;
        if (step.kernel.empty()) continue;
        const std::uint32_t count = invocation_count(step);
        Key key;
        key.kernel = step.kernel;
        for (const auto& entry : step.metadata) {
          // When a name is repeated within a step, the last value stays, as each assignment
          // replaces the one before. invocation_count goes the other way and takes the first.
          if (is_dimension(entry.name)) key.dimensions[entry.name] = entry.value;
        }
        const std::uint32_t length = length_of(sample);
        // Rounds up without adding to length, which could overflow 32 bits. 10 cycles over 4
        // invocations give 2 + 1 = 3, 8 over 4 give 2, and length 0 stays 0.
        const std::uint32_t cycles = length / count + (length % count == 0 ? 0U : 1U);
        groups[key].push_back(cycles);
      }
    }
  }

  CalibrationDatabase database;
  database.schema_version = 1;
  database.target = std::string(target);
  database.build_id = std::string(build_id);
  database.clock_hz = reports[0].clock_hz;
  for (auto& [key, cycles] : groups) {
    // percentile_of, front and back all depend on this order. The list is not empty, since a key
    // enters the map together with its first value.
    std::sort(cycles.begin(), cycles.end());
    CalibrationMeasurement measurement;
    measurement.key.kernel = key.kernel;
    // Copied one by one because the two maps use different comparators and so are different types.
    for (const auto& [name, value] : key.dimensions) measurement.key.dimensions[name] = value;
    measurement.samples = cycles.size();
    measurement.minimum_cycles = cycles.front();
    measurement.median_cycles = percentile_of(cycles, 50);
    measurement.p95_cycles = percentile_of(cycles, 95);
    measurement.maximum_cycles = cycles.back();
    // The map runs in KeyBefore order, so measurements are stored by ascending key whatever the
    // order of the reports.
    database.measurements.push_back(measurement);
  }
  return database;
}

// Totals come before lists and groups before samples, so an error that affects the whole report is
// named at its broadest level. Returns an empty text when the reports agree.
std::string first_difference(const QueryReport& expected, const QueryReport& actual) {
  Differ differ;
  differ.field("clock_hz", expected.clock_hz, actual.clock_hz);
  differ.field("tile_count", expected.tile_count, actual.tile_count);
  differ.field("sample_count", expected.sample_count, actual.sample_count);
  differ.field("matched_sample_count", expected.matched_sample_count, actual.matched_sample_count);
  differ.field("profile_span_cycles", expected.profile_span_cycles, actual.profile_span_cycles);
  differ.field("profile_span_ms", expected.profile_span_ms, actual.profile_span_ms);
  differ.field("at_offset", expected.at_offset, actual.at_offset);
  differ.list("groups", expected.groups, actual.groups,
              [&](const std::string& path, const GroupSummary& e, const GroupSummary& a) {
                compare_groups(differ, path, e, a);
              });
  differ.list("samples", expected.samples, actual.samples,
              [&](const std::string& path, const SampleRecord& e, const SampleRecord& a) {
                compare_records(differ, path, e, a);
              });
  return differ.out;
}

std::string first_difference(const CalibrationResult& expected, const CalibrationResult& actual) {
  Differ differ;
  const auto* expected_database = std::get_if<CalibrationDatabase>(&expected);
  const auto* actual_database = std::get_if<CalibrationDatabase>(&actual);
  // Databases are compared field by field only when both sides hold one. Otherwise the texts
  // decide: two errors agree when their messages are equal, and an error against a database is
  // reported as "result".
  if (expected_database == nullptr || actual_database == nullptr) {
    if (error_text(expected) != error_text(actual)) {
      differ.note("result", error_text(expected), error_text(actual));
    }
    return differ.out;
  }
  const auto& e = *expected_database;
  const auto& a = *actual_database;
  differ.field("schema_version", e.schema_version, a.schema_version);
  differ.field("target", e.target, a.target);
  differ.field("build_id", e.build_id, a.build_id);
  differ.field("clock_hz", e.clock_hz, a.clock_hz);
  differ.list(
      "measurements", e.measurements, a.measurements,
      [&](const std::string& path, const CalibrationMeasurement& em,
          const CalibrationMeasurement& am) { compare_measurements(differ, path, em, am); });
  return differ.out;
}

std::string first_difference(const vessa_profile::TimelineCheck& expected,
                             const vessa_profile::TimelineCheck& actual) {
  Differ differ;
  // The count goes first; a differing place is named only when both sides flag equally many
  // samples.
  differ.field("count", expected.count, actual.count);
  differ.field("tile_index", expected.tile_index, actual.tile_index);
  differ.field("physical_tile", expected.physical_tile, actual.physical_tile);
  differ.field("sample_index", expected.sample_index, actual.sample_index);
  return differ.out;
}

std::string first_difference(const ActivityReport& expected, const ActivityReport& actual) {
  // The span and groups of the query shape all the other fields, so a difference there is reported
  // alone, under the prefix "query.".
  const std::string query = first_difference(expected.query, actual.query);
  if (!query.empty()) return "query." + query;
  Differ differ;
  differ.field("buckets.count", expected.buckets.count, actual.buckets.count);
  differ.field("buckets.bucket_cycles", expected.buckets.bucket_cycles,
               actual.buckets.bucket_cycles);
  differ.field("buckets.last_bucket_cycles", expected.buckets.last_bucket_cycles,
               actual.buckets.last_bucket_cycles);
  // The callback for plain lists of cycles, shared by the calls below. It writes to the same
  // differ, so the first difference wins across all of them.
  const auto cycles = [&](const std::string& path, std::uint64_t e, std::uint64_t a) {
    differ.field(path, e, a);
  };
  differ.list("busy_cycles", expected.busy_cycles, actual.busy_cycles, cycles);
  differ.list("groups", expected.groups, actual.groups,
              [&](const std::string& path, const GroupActivity& e, const GroupActivity& a) {
                differ.list(path + ".busy_cycles", e.busy_cycles, a.busy_cycles, cycles);
                for (std::size_t i = 0; i < e.duration_histogram.size(); ++i) {
                  differ.field(path + ".duration_histogram[" + std::to_string(i) + "]",
                               e.duration_histogram.at(i), a.duration_histogram.at(i));
                }
              });
  // Builds paths with two indexes: kind_busy_cycles[1][4] is bucket 4 of kind 1.
  const auto kinds = [&](const std::string& path, const vessa_profile::KindRows& e,
                         const vessa_profile::KindRows& a) {
    for (std::size_t kind = 0; kind < e.size(); ++kind) {
      differ.list(path + "[" + std::to_string(kind) + "]", e.at(kind), a.at(kind), cycles);
    }
  };
  kinds("kind_busy_cycles", expected.kind_busy_cycles, actual.kind_busy_cycles);
  differ.list("tiles", expected.tiles, actual.tiles,
              [&](const std::string& path, const TileActivity& e, const TileActivity& a) {
                differ.field(path + ".physical_tile", e.physical_tile, a.physical_tile);
                differ.list(path + ".busy_cycles", e.busy_cycles, a.busy_cycles, cycles);
                differ.list(path + ".waiting_cycles", e.waiting_cycles, a.waiting_cycles, cycles);
              });
  return differ.out;
}

// Tests relations that must hold in any correct answer, whatever method produced it, so it does
// not rely on the oracle functions. It returns the first broken relation or an empty text. The
// order matters in places: some tests guard a subtraction made further down.
std::string query_invariant_violation(const ProfileReport& report, const Query& query,
                                      const QueryReport& result) {
  const auto fail = [](const std::string& path, const std::string& what) {
    return path + ": " + what;
  };
  if (result.matched_sample_count > result.sample_count) {
    return fail("matched_sample_count", "exceeds sample_count");
  }
  if (filters_nothing(query) && result.matched_sample_count != result.sample_count) {
    return fail("matched_sample_count", "a query without filters must match every sample");
  }
  // Compared by bits, so -0.0 is rejected as well.
  if (report.clock_hz == 0 && std::bit_cast<std::uint64_t>(result.profile_span_ms) != 0) {
    return fail("profile_span_ms", "must be +0.0 at a zero clock");
  }
  if (query.limit && result.groups.size() > *query.limit) return fail("groups", "exceed limit");
  std::uint64_t grouped = 0;
  std::set<std::string> names;
  for (std::size_t i = 0; i < result.groups.size(); ++i) {
    const GroupSummary& group = result.groups[i];
    const std::string path = "groups[" + std::to_string(i) + "]";
    grouped += group.sample_count;
    if (!names.insert(group.name).second) return fail(path, "repeats a group name");
    if (group.sample_count == 0) return fail(path, "has no sample");
    if (group.tile_count == 0 || group.tile_count > group.sample_count) {
      return fail(path + ".tile_count", "outside 1..sample_count");
    }
    if (group.phase_count == 0 || group.phase_count > group.sample_count) {
      return fail(path + ".phase_count", "outside 1..sample_count");
    }
    // Overlapping cycles count once in phase_cycles but once per sample in work_cycles, so the
    // former cannot be larger.
    if (group.phase_cycles > group.work_cycles) return fail(path, "phase_cycles > work_cycles");
    if (group.first_offset > group.last_offset) return fail(path, "first_offset > last_offset");
    // The test before this one ensures that the subtraction does not wrap.
    if (group.phase_cycles > group.last_offset - group.first_offset) {
      return fail(path, "phase_cycles exceed the group's extent");
    }
    if (group.last_offset > result.profile_span_cycles) {
      return fail(path, "last_offset beyond the profile span");
    }
    if (group.p50_cycles > group.p95_cycles || group.p95_cycles > group.maximum_cycles) {
      return fail(path, "p50 <= p95 <= maximum broken");
    }
    // No sample is longer than the maximum, which bounds their sum. Widening the maximum first
    // makes the product 64-bit.
    if (group.work_cycles > std::uint64_t{group.maximum_cycles} * group.sample_count) {
      return fail(path, "work_cycles exceed maximum_cycles * sample_count");
    }
    // Work is at least the covered time, so the ratio cannot fall below 1: two samples side by
    // side give 2, one after the other 1. Without covered time the value must be +0.0 to the bit.
    const bool ratio_ok = group.phase_cycles == 0
                              ? std::bit_cast<std::uint64_t>(group.average_active_tiles) == 0
                              : group.average_active_tiles >= 1.0;
    if (!ratio_ok) return fail(path + ".average_active_tiles", "not +0.0 or at least 1");
  }
  // The sums can be equal only when no group was cut off. Under a limit the upper bound below is
  // what remains to test.
  if (!query.limit && grouped != result.matched_sample_count) {
    return fail("groups", "sample counts do not add up to matched_sample_count");
  }
  if (grouped > result.matched_sample_count) return fail("groups", "hold more than matched");
  const std::uint64_t listed = std::min(query.sample_limit, result.matched_sample_count);
  if (result.samples.size() != listed) {
    return fail("samples.size()", "not min(sample_limit, matched_sample_count)");
  }
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const SampleRecord& record = result.samples[i];
    const std::string path = "samples[" + std::to_string(i) + "]";
    // Subtracts rather than adding offset and duration, and the first comparison keeps the
    // difference from wrapping. A sample at 100 of length 10 passes for 109, where 9 < 10, and
    // fails for 110.
    if (query.at_offset &&
        (*query.at_offset < record.offset || *query.at_offset - record.offset >= record.duration)) {
      return fail(path, "does not run at at_offset");
    }
    if (record.offset + record.duration > result.profile_span_cycles) {
      return fail(path, "ends beyond the profile span");
    }
    if (i == 0) continue;
    const SampleRecord& previous = result.samples[i - 1];
    // Repeats the keys of the listing's sort. Equal offsets are accepted, since full ties keep
    // report order and that cannot be seen in the records.
    const bool ordered = previous.duration != record.duration
                             ? previous.duration > record.duration
                             : (previous.physical_tile != record.physical_tile
                                    ? previous.physical_tile < record.physical_tile
                                    : previous.offset <= record.offset);
    if (!ordered) return fail(path, "listed out of order");
  }
  return {};
}

// Checks the activity rows by adding them up in different directions: groups against their work
// cycles, tiles and kinds against the total per bucket, and the total against the matched samples.
// Row sizes are tested before rows are indexed, so this order must be kept.
std::string activity_invariant_violation(const ProfileReport& report, const Query& query,
                                         const ActivityReport& result,
                                         vessa_profile::Placement placement) {
  const std::uint64_t count = result.buckets.count;
  const std::uint64_t span = result.query.profile_span_cycles;
  if (count > span) return "buckets.count: more buckets than cycles";
  // The test for count > 0 also protects count - 1 from wrapping. Four buckets of 3 cycles with a
  // last one of 1 give 3 * 3 + 1 = 10.
  if (count > 0 &&
      result.buckets.bucket_cycles * (count - 1) + result.buckets.last_bucket_cycles != span) {
    return "buckets: do not add up to the span";
  }
  if (count > 0 && (result.buckets.last_bucket_cycles == 0 ||
                    result.buckets.last_bucket_cycles > result.buckets.bucket_cycles)) {
    return "buckets: the last is empty or longer than the others";
  }
  if (result.busy_cycles.size() != count) return "busy_cycles: not one per bucket";
  if (result.groups.size() != result.query.groups.size()) return "groups: not one per group";
  for (std::size_t g = 0; g < result.groups.size(); ++g) {
    const std::string path = "groups[" + std::to_string(g) + "]";
    const GroupActivity& group = result.groups[g];
    const GroupSummary& summary = result.query.groups[g];
    if (group.busy_cycles.size() != count) return path + ".busy_cycles: not one per bucket";
    // Without buckets the rows are empty and add up to 0 even when there is work, so the sums are
    // compared only when there are buckets.
    if (count > 0 && sum_of(group.busy_cycles) != summary.work_cycles) {
      return path + ".busy_cycles: do not add up to work_cycles";
    }
    std::uint64_t counted = 0;
    for (const std::uint64_t samples : group.duration_histogram) counted += samples;
    // Not tied to count: the histogram counts samples rather than cycles, so it must hold without
    // buckets too, and it includes samples of length 0.
    if (counted != summary.sample_count) {
      return path + ".duration_histogram: does not add up to sample_count";
    }
  }
  // One running sum per bucket over all tiles, to be compared with the total row.
  std::vector<std::uint64_t> columns(count, 0);
  for (std::size_t t = 0; t < result.tiles.size(); ++t) {
    const std::string path = "tiles[" + std::to_string(t) + "]";
    const TileActivity& tile = result.tiles[t];
    // Strictly ascending, so a repeated tile number fails as well.
    if (t > 0 && result.tiles[t - 1].physical_tile >= tile.physical_tile) {
      return path + ": not above the tile before";
    }
    if (tile.busy_cycles.size() != count) return path + ".busy_cycles: not one per bucket";
    if (tile.waiting_cycles.size() != count) return path + ".waiting_cycles: not one per bucket";
    for (std::uint64_t b = 0; b < count; ++b) {
      if (tile.waiting_cycles[b] > tile.busy_cycles[b]) return path + ": waits more than busy";
      columns[b] += tile.busy_cycles[b];
    }
  }
  if (columns != result.busy_cycles) return "tiles: columns do not add up to busy_cycles";
  std::vector<std::uint64_t> kinds(count, 0);
  // A sample belongs to exactly one kind, so the kinds must share out the busy cycles of each
  // bucket without rest.
  for (const auto& row : result.kind_busy_cycles) {
    if (row.size() != count) return "kind_busy_cycles: not one per bucket";
    for (std::uint64_t b = 0; b < count; ++b) kinds[b] += row[b];
  }
  if (kinds != result.busy_cycles) return "kind_busy_cycles: do not add up to busy_cycles";
  // A set, because several report tiles may carry the same physical number and then share one row.
  std::set<std::uint32_t> kept;
  for (const auto& tile : report.tiles) {
    if (query.tiles.empty() || query.tiles.contains(tile.physical_tile)) {
      kept.insert(tile.physical_tile);
    }
  }
  if (kept.size() != result.tiles.size()) return "tiles: not one per tile the filter keeps";
  // Every matched sample once, whatever its group and the limit.
  std::uint64_t matched_cycles = 0;
  for (const auto& sample :
       vessa_profile::matched_samples(report, query, SampleOrder::Report, placement).samples) {
    matched_cycles += sample.duration;
  }
  // The buckets cover the whole span and each sample lies within it, so no cycle of a matched
  // sample can fall outside them.
  if (count > 0 && sum_of(result.busy_cycles) != matched_cycles) {
    return "busy_cycles: do not add up to the matched samples' lengths";
  }
  return {};
}

// Recounts from the reports which result is due and how many samples must be in it, then checks
// the database's own order and figures.
std::string calibration_invariant_violation(std::span<const ProfileReport> reports,
                                            const CalibrationResult& result) {
  bool clocks_agree = true;
  std::uint64_t qualifying = 0;
  for (const auto& report : reports) {
    // Reading reports[0] is valid here, since the loop body runs only when there is a report.
    clocks_agree = clocks_agree && report.clock_hz == reports[0].clock_hz;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        qualifying += sample.step.kind == vessa_package::ProfileStepKind::Compute &&
                              !sample.step.kernel.empty()
                          ? 1U
                          : 0U;
      }
    }
  }
  const auto* database = std::get_if<CalibrationDatabase>(&result);
  // An empty list takes precedence over differing clocks, in the same order as in
  // oracle_calibrate.
  if (reports.empty() || !clocks_agree) {
    if (database != nullptr) return "result: a database where the call must fail";
    const auto error = std::get<CalibrationError>(result);
    const auto wanted =
        reports.empty() ? CalibrationError::NoProfiles : CalibrationError::ClockMismatch;
    return error == wanted ? std::string() : "result: the wrong error";
  }
  if (database == nullptr) return "result: an error where a database is due";
  if (database->schema_version != 1) return "schema_version: not 1";
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < database->measurements.size(); ++i) {
    const auto& measurement = database->measurements[i];
    const std::string path = "measurements[" + std::to_string(i) + "]";
    counted += measurement.samples;
    if (measurement.key.kernel.empty()) return path + ": empty kernel";
    for (const auto& [name, value] : measurement.key.dimensions) {
      if (!is_dimension(name)) return path + ": dimension " + text_of(name) + " must be left out";
    }
    if (measurement.samples == 0) return path + ": no sample";
    if (measurement.minimum_cycles > measurement.median_cycles ||
        measurement.median_cycles > measurement.p95_cycles ||
        measurement.p95_cycles > measurement.maximum_cycles) {
      return path + ": minimum <= median <= p95 <= maximum broken";
    }
    if (i == 0) continue;
    const auto& previous = database->measurements[i - 1].key;
    // Both keys are rebuilt as Key, since KeyBefore works on that type and its dimensions have
    // their own byte order.
    Key left;
    left.kernel = previous.kernel;
    left.dimensions.insert(previous.dimensions.begin(), previous.dimensions.end());
    Key right;
    right.kernel = measurement.key.kernel;
    right.dimensions.insert(measurement.key.dimensions.begin(), measurement.key.dimensions.end());
    // Demands a strict rise, so a key split over two neighbouring measurements is caught as well
    // as a wrong order.
    if (!KeyBefore{}(left, right)) return path + ": key not above the previous one";
  }
  // Every qualifying sample belongs to exactly one key, so a lost or doubled sample shows up in
  // this sum.
  if (counted != qualifying) return "measurements: samples do not add up to the Compute samples";
  return {};
}

// Runs the library's query and compares it with the oracle, the timeline check, the call without a
// placement, the invariants and the matched samples in three orders. It returns at the first
// problem, so later steps may rely on earlier ones having passed.
std::string check_query(const ProfileReport& report, const Query& query,
                        vessa_profile::Placement placement) {
  const auto placed = vessa_profile::query(report, query, placement);
  const QueryReport& actual = placed.report;
  const QueryReport expected = oracle_query(report, query, placement);
  if (auto difference = first_difference(expected, actual); !difference.empty()) {
    return "library differs from the reference at " + difference;
  }
  const auto expected_check = oracle_timeline_check(report, placement);
  if (auto difference = first_difference(expected_check, placed.timeline); !difference.empty()) {
    return "the query's timeline check differs from the reference at " + difference;
  }
  // Calls without a placement must behave like CounterPeriod, so the two are compared only under
  // that placement.
  if (placement == vessa_profile::Placement::CounterPeriod) {
    if (auto difference = first_difference(vessa_profile::query(report, query), actual);
        !difference.empty()) {
      return "query with CounterPeriod differs from query() at " + difference;
    }
  }
  if (auto broken = query_invariant_violation(report, query, actual); !broken.empty()) {
    return "invariant broken at " + broken;
  }
  // Filled by the loop's turn for SampleOrder::Length and used after the loop to check the
  // listing.
  std::vector<MatchedSample> by_length;
  for (const SampleOrder order : {SampleOrder::Report, SampleOrder::Time, SampleOrder::Length}) {
    auto [selected, check] = vessa_profile::matched_samples(report, query, order, placement);
    const auto expected_selection = oracle_matched_samples(report, query, order, placement);
    // The timeline depends on neither the query nor the order, so the one expected check made
    // above serves all three calls.
    if (auto difference = first_difference(expected_check, check); !difference.empty()) {
      return "matched_samples' timeline check differs from the reference at " + difference;
    }
    if (placement == vessa_profile::Placement::CounterPeriod &&
        vessa_profile::matched_samples(report, query, order) != selected) {
      return "matched_samples with CounterPeriod differs from matched_samples()";
    }
    // Compared whole first: naming the path of every one of thousands of samples would cost more
    // than the calls themselves.
    if (selected != expected_selection) {
      Differ differ;
      differ.list("matched_samples(" + order_name(order) + ")", expected_selection, selected,
                  [&](const std::string& path, const MatchedSample& e, const MatchedSample& a) {
                    compare_matched(differ, path, e, a);
                  });
      return "library differs from the reference at " + differ.out;
    }
    // Moving is fine at this point because selected is not read again in this turn.
    if (order == SampleOrder::Length) by_length = std::move(selected);
  }
  // The listing is the head of the length order: same samples, same order.
  Differ differ;
  // Converted so that both arguments have one type and pick the unsigned overload of field, even
  // where size_t and uint64_t are different types.
  differ.field("matched_sample_count", std::uint64_t{by_length.size()},
               actual.matched_sample_count);
  // The listing may be shorter because of sample_limit; query_invariant_violation has already
  // tested its length.
  for (std::size_t i = 0; i < std::min(by_length.size(), actual.samples.size()); ++i) {
    const std::string path = "samples[" + std::to_string(i) + "]";
    differ.field(path + ".physical_tile", by_length[i].physical_tile,
                 actual.samples[i].physical_tile);
    differ.field(path + ".offset", by_length[i].offset, actual.samples[i].offset);
    differ.field(path + ".duration", by_length[i].duration, actual.samples[i].duration);
  }
  if (!differ.out.empty()) {
    return "the query disagrees with matched_samples in length order at " + differ.out;
  }
  return {};
}

// Compares the library's activity with the oracle and with its own rules, then ties it to the
// library's other calls: the query inside it must equal a separate query(), and so must its
// timeline check.
std::string check_activity(const ProfileReport& report, const Query& query, std::uint64_t buckets,
                           vessa_profile::Placement placement) {
  const auto placed = vessa_profile::activity(report, query, buckets, placement);
  const ActivityReport& actual = placed.activity;
  const ActivityReport expected = oracle_activity(report, query, buckets, placement);
  if (auto difference = first_difference(expected, actual); !difference.empty()) {
    return "library differs from the reference at " + difference;
  }
  if (auto broken = activity_invariant_violation(report, query, actual, placement);
      !broken.empty()) {
    return "invariant broken at " + broken;
  }
  const auto answer = vessa_profile::query(report, query, placement);
  if (auto difference = first_difference(answer.report, actual.query); !difference.empty()) {
    return "activity's query differs from query() at " + difference;
  }
  if (auto difference = first_difference(answer.timeline, placed.timeline); !difference.empty()) {
    return "activity's timeline check differs from query()'s at " + difference;
  }
  // As in check_query, the call without a placement is held to the CounterPeriod result.
  if (placement == vessa_profile::Placement::CounterPeriod) {
    if (auto difference = first_difference(vessa_profile::activity(report, query, buckets), actual);
        !difference.empty()) {
      return "activity with CounterPeriod differs from activity() at " + difference;
    }
  }
  return {};
}

// No placement is involved: calibration uses lengths, not offsets.
std::string check_calibration(std::span<const ProfileReport> reports, std::string_view target,
                              std::string_view build_id) {
  const CalibrationResult actual = vessa_profile::calibrate_profiles(reports, target, build_id);
  const CalibrationResult expected = oracle_calibrate(reports, target, build_id);
  if (auto difference = first_difference(expected, actual); !difference.empty()) {
    return "library differs from the reference at " + difference;
  }
  if (auto broken = calibration_invariant_violation(reports, actual); !broken.empty()) {
    return "invariant broken at " + broken;
  }
  // A calibration gathers samples by key and sorts them, so their order must not matter. The
  // library is compared with itself here, which tests this directly and not through the oracle.
  const auto reordered = reversed(reports);
  const CalibrationResult again = vessa_profile::calibrate_profiles(reordered, target, build_id);
  if (auto difference = first_difference(actual, again); !difference.empty()) {
    return "reversing reports, tiles and samples changed the result at " + difference;
  }
  return {};
}

}  // namespace vessa_test
