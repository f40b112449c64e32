#include "generator.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "oracle.hpp"

namespace vessa_test {
namespace {

using namespace std::string_view_literals;

using vessa_package::CycleSample;
using vessa_package::ProfileMetadata;
using vessa_package::ProfileReport;
using vessa_package::ProfileStep;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::Query;

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t half_circle = 0x80000000U;

// splitmix64 (Steele, Lea, Flood: "Fast splittable pseudorandom number generators", 2014): one
// addition and two multiply-xorshift rounds, the same stream on every platform.
std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Bytes a choice below `bound` takes in byte mode.
unsigned width_for(std::uint64_t bound) noexcept {
  if (bound <= 0x100U) return 1;
  if (bound <= 0x10000U) return 2;
  if (bound <= 0x100000000ULL) return 4;
  return 8;
}

// `width` bytes, little-endian; missing bytes read as 0.
std::uint64_t read_bytes(Source& source, unsigned width) noexcept {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    std::uint64_t byte = 0;
    if (source.position < source.bytes.size()) byte = source.bytes[source.position++];
    value |= byte << (8U * i);
  }
  return value;
}

void record_bytes(Source& source, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    source.recorded.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
  }
}

// A whole value of `width` bytes.
std::uint64_t draw_raw(Source& source, unsigned width) {
  if (source.from_bytes) return read_bytes(source, width);
  std::uint64_t value = splitmix64(source.state);
  if (width < 8) value >>= (64U - 8U * width);
  if (source.recording) record_bytes(source, value, width);
  return value;
}

// An element of `pool`; index 0 is what an exhausted byte source picks.
template <typename T, std::size_t N>
T choose(Source& source, const std::array<T, N>& pool) {
  return pool[static_cast<std::size_t>(pick(source, N))];
}

// A value of 1 to `most`.
std::uint32_t small(Source& source, std::uint32_t most) {
  return 1 + static_cast<std::uint32_t>(pick(source, most));
}

// Whether an optional field is present: absent on 0, so a dry byte source leaves it out.
bool present(Source& source, std::uint64_t in_ten) { return pick(source, 10) >= 10 - in_ten; }

// Short texts over an alphabet that makes substring and prefix hits likely and holds the bytes
// that break naive comparisons: NUL, 0x80 and 0xff.
std::string random_text(Source& source) {
  static constexpr std::array<char, 9> alphabet = {'a',    'd', 'A', '\0', '\x80',
                                                   '\xff', '(', ' ', '0'};
  std::string text;
  const auto length = pick(source, 6);
  for (std::uint64_t i = 0; i < length; ++i) text.push_back(choose(source, alphabet));
  return text;
}

template <std::size_t N>
std::string text_from(Source& source, const std::array<std::string_view, N>& pool) {
  // One slot past the pool stands for a freshly made text.
  const auto index = pick(source, N + 1);
  if (index == N) return random_text(source);
  return std::string(pool[static_cast<std::size_t>(index)]);
}

// Kernel texts: empty, the literal group name of an empty kernel, case and prefix look-alikes,
// and bytes of 0x80 and above.
constexpr std::array<std::string_view, 11> kernel_pool = {
    "",         "add",  "gemm",     "(no kernel)", "Gemm",  "conv",
    "gemm-f16", "addx", "\xc3\xa9", "\x80\xff",    "a\0d"sv};

constexpr std::array<std::string_view, 9> operation_pool = {
    "", "add", "Add", "fused_add_relu", "matmul", "xadd", "ad", "\200add", "a\0dd"sv};

// Metadata names: the three that calibration treats specially, their case variants, a trailing
// blank, the empty name (the default grouping key) and a high byte.
constexpr std::array<std::string_view, 14> name_pool = {
    "block", "invocations", "reason",     "value", "Invocations", "INVOCATIONS",  "Reason",
    "VALUE", "Value",       "kernelSpec", "",      "\xff",        "invocations ", "(missing)"};

constexpr std::array<std::string_view, 9> value_pool = {"0",  "1", "2",         "",    "x",
                                                        "10", "9", "(missing)", "\x80"};

// Invocation counts as written, readable and not: signs, leading zeros and blanks, fractions,
// 2^32 - 1 and just past it, also behind many leading zeros.
// clang-format off
constexpr std::array<std::string_view, 21> invocation_pool = {
    "2", "1", "3", "0", "+3", "007", "-2", " 2", "2 ", "2.0", "", "x", "+", "++3", "+0", "4",
    "4294967295", "4294967296", "00000000004294967295", "+0004294967296",
    "18446744073709551617"};
// clang-format on

// Counter readings near which a report's first samples lie: both sides of the wrap and of 2^31.
std::uint32_t random_base(Source& source) {
  static constexpr std::array<std::uint32_t, 8> bases = {
      100, 0, u32_max - 4, u32_max - 19, half_circle, half_circle - 1, u32_max, 1};
  if (pick(source, 9) == 8) return pick_u32(source);
  return choose(source, bases);
}

// A tile's first reading relative to the report's base: nearby either way, exactly 2^31 away,
// just inside or outside the half circle, or anywhere.
std::uint32_t first_reading(Source& source, std::uint32_t base) {
  switch (pick(source, 8)) {
    case 0:
      return base;
    case 1:
    case 2:
      return base + small(source, 64);
    case 3:
      return base - small(source, 64);
    case 4:
      return base + half_circle;
    case 5:
      return base + half_circle - 1;
    case 6:
      return base + half_circle + 1;
    default:
      return pick_u32(source);
  }
}

// A sample length: short ones mostly, and 0, 1, 2^31 and lengths at the top of the 32-bit range.
std::uint32_t random_length(Source& source) {
  switch (pick(source, 12)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return small(source, 40);
    case 4:
      return 0;
    case 5:
      return 1;
    case 6:
      return u32_max;
    case 7:
      return u32_max - 1;
    case 8:
      return half_circle;
    case 9:
      return u32_max - small(source, 16);
    case 10:
      return small(source, 1000);
    default:
      return pick_u32(source);
  }
}

// Where a later sample starts: right after the previous one, after a gap, overlapping it (which
// real tiles never do, but the arithmetic must hold), or anywhere on the counter.
std::uint32_t next_start(Source& source, const CycleSample& previous) {
  switch (pick(source, 7)) {
    case 0:
    case 1:
      return previous.end_cycle;
    case 2:
    case 3:
      return previous.end_cycle + small(source, 30);
    case 4:
      return previous.start_cycle + static_cast<std::uint32_t>(pick(source, 8));
    case 5:
      return previous.end_cycle + half_circle;
    default:
      return pick_u32(source);
  }
}

std::vector<ProfileMetadata> random_metadata(Source& source) {
  std::vector<ProfileMetadata> metadata;
  static constexpr std::array<std::uint64_t, 7> counts = {0, 1, 2, 3, 1, 2, 5};
  const auto count = choose(source, counts);
  for (std::uint64_t i = 0; i < count; ++i) {
    ProfileMetadata entry;
    entry.name = text_from(source, name_pool);
    // Invocation-like names take invocation-like values, so calibration's parsing is exercised.
    const bool counts_like =
        entry.name == "invocations" || entry.name == "Invocations" || entry.name == "INVOCATIONS";
    entry.value = counts_like && pick(source, 4) != 3 ? text_from(source, invocation_pool)
                                                      : text_from(source, value_pool);
    metadata.push_back(std::move(entry));
  }
  return metadata;
}

ProfileStep random_step(Source& source) {
  static constexpr std::array<std::uint32_t, 7> phases = {0, 1, 2, 3, 0, 1, u32_max};
  static constexpr std::array<std::uint32_t, 5> epochs = {0, 1, 0, 2, u32_max};
  // Compute is the most common kind, so calibration sees enough samples.
  static constexpr std::array<ProfileStepKind, 6> kinds = {
      ProfileStepKind::Exchange,        ProfileStepKind::Compute, ProfileStepKind::Compute,
      ProfileStepKind::Synchronization, ProfileStepKind::Idle,    ProfileStepKind::Compute};
  ProfileStep step;
  step.local_index = static_cast<std::uint32_t>(pick(source, 100));
  step.phase = pick(source, 12) == 11 ? pick_u32(source) : choose(source, phases);
  step.epoch = choose(source, epochs);
  step.operation = text_from(source, operation_pool);
  step.kind = choose(source, kinds);
  step.kernel = text_from(source, kernel_pool);
  step.metadata = random_metadata(source);
  // Carried but never read by an analysis: present so that reading them would show.
  const auto activities = pick(source, 3);
  for (std::uint64_t i = 0; i < activities; ++i) {
    step.exchange_activities.push_back({pick(source, 2) == 0
                                            ? vessa_package::ProfileExchangeActivityKind::Send
                                            : vessa_package::ProfileExchangeActivityKind::Receive,
                                        pick_u32(source), pick_u32(source)});
  }
  step.exchange_event_cycles = static_cast<std::uint32_t>(pick(source, 50));
  return step;
}

TileProfile random_tile(Source& source, std::uint32_t base) {
  // Few tile numbers, so that repeated physical tiles are common.
  static constexpr std::array<std::uint32_t, 7> tile_numbers = {0, 1, 2, 3, 9, 7, u32_max};
  static constexpr std::array<std::uint64_t, 10> counts = {0, 1, 2, 3, 4, 5, 2, 3, 6, 8};
  TileProfile tile;
  tile.physical_tile = pick(source, 8) == 7 ? pick_u32(source) : choose(source, tile_numbers);
  const auto count = choose(source, counts);
  for (std::uint64_t i = 0; i < count; ++i) {
    CycleSample sample;
    sample.step = random_step(source);
    sample.start_cycle = tile.samples.empty() ? first_reading(source, base)
                                              : next_start(source, tile.samples.back());
    sample.end_cycle = sample.start_cycle + random_length(source);
    tile.samples.push_back(std::move(sample));
  }
  return tile;
}

// A tile that runs longer than one counter period: samples mostly back to back, of lengths up to
// just under 2^31, so that its total reaches several periods. In some tiles, now and then, a
// sample of 2^31 cycles or more, a gap of just under or exactly 2^31 cycles, or a start before the
// previous one (a gap of almost 2^32), which the timeline check mostly flags.
TileProfile long_run_tile(Source& source, std::uint32_t base) {
  static constexpr std::array<std::uint32_t, 7> lengths = {
      1000000000U, 1000000000U, 2000000000U, half_circle - 4, 0, 7, 1000};
  static constexpr std::array<std::uint32_t, 3> long_lengths = {half_circle, 3000000000U, u32_max};
  static constexpr std::array<std::uint32_t, 3> odd_gaps = {half_circle - 1, half_circle,
                                                            u32_max - 9};
  TileProfile tile;
  tile.physical_tile = static_cast<std::uint32_t>(pick(source, 4));
  const auto count = 2 + pick(source, 7);
  // Only one tile in three has such samples, so that many runs are placed without a flag.
  const std::uint64_t odd_ones = pick(source, 3) == 0 ? 4 : 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    CycleSample sample;
    sample.step = random_step(source);
    if (tile.samples.empty()) {
      sample.start_cycle = first_reading(source, base);
    } else {
      const std::uint32_t gap = pick(source, odd_ones) == 1
                                    ? choose(source, odd_gaps)
                                    : static_cast<std::uint32_t>(pick(source, 3));
      sample.start_cycle = tile.samples.back().end_cycle + gap;
    }
    const std::uint32_t length =
        pick(source, odd_ones) == 1 ? choose(source, long_lengths) : choose(source, lengths);
    sample.end_cycle = sample.start_cycle + length;
    tile.samples.push_back(std::move(sample));
  }
  return tile;
}

std::uint64_t random_clock(Source& source) {
  static constexpr std::array<std::uint64_t, 7> clocks = {1000000000, 0, 1500000000, u64_max,
                                                          1,          3, 1330000000};
  if (pick(source, 8) == 7) return pick_u64(source);
  return choose(source, clocks);
}

// What a query can aim at in a report: its texts, tiles, phases and sample intervals.
struct ReportFacts {
  std::vector<std::string> kernels;
  std::vector<std::string> operations;
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> phases;
  // Offset and end offset of every sample.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
};

ReportFacts facts_of(const ProfileReport& report, vessa_profile::Placement placement) {
  ReportFacts facts;
  const std::uint32_t origin = oracle_cycle_origin(report);
  for (const auto& tile : report.tiles) {
    facts.tiles.push_back(tile.physical_tile);
    // Along the tile's execution order, the start and offset of the sample before.
    const CycleSample* previous = nullptr;
    std::uint64_t previous_offset = 0;
    for (const auto& sample : tile.samples) {
      facts.kernels.push_back(sample.step.kernel);
      facts.operations.push_back(sample.step.operation);
      facts.phases.push_back(sample.step.phase);
      for (const auto& entry : sample.step.metadata) {
        facts.names.push_back(entry.name);
        facts.values.push_back(entry.value);
      }
      std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - origin);
      if (placement == vessa_profile::Placement::ExecutionOrder && previous != nullptr) {
        offset = previous_offset +
                 static_cast<std::uint32_t>(sample.start_cycle - previous->start_cycle);
      }
      previous = &sample;
      previous_offset = offset;
      const std::uint64_t length =
          static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
      facts.intervals.emplace_back(offset, offset + length);
    }
  }
  return facts;
}

// Mostly a text of the report, when it has any; otherwise one of the pool's.
template <std::size_t N>
std::string aimed_text(Source& source, const std::vector<std::string>& seen,
                       const std::array<std::string_view, N>& pool) {
  if (!seen.empty() && pick(source, 4) != 0) {
    return seen[static_cast<std::size_t>(pick(source, seen.size()))];
  }
  return text_from(source, pool);
}

std::uint32_t aimed_number(Source& source, const std::vector<std::uint32_t>& seen) {
  if (!seen.empty() && pick(source, 4) != 3) {
    return seen[static_cast<std::size_t>(pick(source, seen.size()))];
  }
  return pick(source, 2) == 0 ? static_cast<std::uint32_t>(pick(source, 10)) : pick_u32(source);
}

std::string operation_piece(Source& source, const ReportFacts& facts) {
  static constexpr std::array<std::string_view, 6> pieces = {"add", "", "a", "Add", "\0"sv, "\x80"};
  if (!facts.operations.empty() && pick(source, 2) == 1) {
    const std::string& text =
        facts.operations[static_cast<std::size_t>(pick(source, facts.operations.size()))];
    const auto start = pick(source, text.size() + 1);
    const auto length = pick(source, text.size() - start + 1);
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
  }
  return text_from(source, pieces);
}

// An instant on an interval edge (start, last cycle inside, end, just before the start), or at
// the ends of the 64-bit range.
std::uint64_t random_instant(Source& source, const ReportFacts& facts) {
  if (!facts.intervals.empty() && pick(source, 3) != 2) {
    const auto [start, end] =
        facts.intervals[static_cast<std::size_t>(pick(source, facts.intervals.size()))];
    switch (pick(source, 4)) {
      case 0:
        return start;
      case 1:
        return end - 1;  // before the start for an empty interval at 0: wraps to 2^64 - 1
      case 2:
        return end;
      default:
        return start - 1;
    }
  }
  static constexpr std::array<std::uint64_t, 8> instants = {
      0, 1, 0xffffffffULL, 0x100000000ULL, 0x200000000ULL, u64_max, u64_max - 1, 15};
  if (pick(source, 9) == 8) return pick_u64(source);
  return choose(source, instants);
}

}  // namespace

Source seeded_source(std::uint64_t seed, bool recording) {
  Source source;
  source.state = seed;
  source.recording = recording;
  return source;
}

Source byte_source(std::span<const std::uint8_t> bytes) {
  Source source;
  source.from_bytes = true;
  source.bytes = bytes;
  return source;
}

std::uint64_t pick(Source& source, std::uint64_t bound) {
  if (bound <= 1) return 0;
  const unsigned width = width_for(bound);
  if (source.from_bytes) return read_bytes(source, width) % bound;
  const std::uint64_t value = splitmix64(source.state) % bound;
  if (source.recording) record_bytes(source, value, width);
  return value;
}

std::uint32_t pick_u32(Source& source) { return static_cast<std::uint32_t>(draw_raw(source, 4)); }

std::uint64_t pick_u64(Source& source) { return draw_raw(source, 8); }

ProfileReport random_report(Source& source) {
  static constexpr std::array<std::uint64_t, 12> counts = {0, 1, 2, 3, 2, 3, 4, 5, 1, 2, 3, 6};
  ProfileReport report;
  report.clock_hz = random_clock(source);
  const std::uint32_t base = random_base(source);
  const auto count = choose(source, counts);
  for (std::uint64_t i = 0; i < count; ++i) report.tiles.push_back(random_tile(source, base));
  return report;
}

ProfileReport random_report(std::uint64_t seed) {
  Source source = seeded_source(seed);
  return random_report(source);
}

ProfileReport random_phase_report(Source& source) {
  // The pairs that barriers share; (phase 1, epoch 0) also names compute steps, as in reports that
  // give each kind of step a phase of its own.
  static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> barriers = {
      {{2, 0}, {2, 1}, {1, 0}, {5, 0}}};
  ProfileReport report = random_report(source);
  const bool in_order = pick(source, 2) == 0;
  for (auto& tile : report.tiles) {
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      auto& sample = tile.samples[i];
      auto& step = sample.step;
      switch (pick(source, 6)) {
        case 0:
        case 1:
          step.kind = ProfileStepKind::Synchronization;
          std::tie(step.phase, step.epoch) = choose(source, barriers);
          break;
        case 2:
          // Continues the previous sample's sync run.
          if (i > 0 && tile.samples[i - 1].step.kind == ProfileStepKind::Synchronization) {
            step.kind = ProfileStepKind::Synchronization;
            step.phase = tile.samples[i - 1].step.phase;
            step.epoch = tile.samples[i - 1].step.epoch;
          }
          break;
        default:
          break;
      }
      if (in_order) {
        const std::uint32_t length = small(source, 60) - 1;
        if (i > 0) {
          sample.start_cycle =
              tile.samples[i - 1].end_cycle + static_cast<std::uint32_t>(pick(source, 3) * 5);
        }
        sample.end_cycle = sample.start_cycle + length;
      }
    }
  }
  return report;
}

ProfileReport random_phase_report(std::uint64_t seed) {
  Source source = seeded_source(seed);
  return random_phase_report(source);
}

Query random_query(Source& source, const ProfileReport& report,
                   vessa_profile::Placement placement) {
  static constexpr std::array<std::uint64_t, 7> limits = {0, 1, 2, 3, 1000, u64_max, 5};
  static constexpr std::array<std::uint64_t, 8> sample_limits = {
      0, 1, 2, 3, 5, 1000, u64_max, std::uint64_t{1} << 63};
  const ReportFacts facts = facts_of(report, placement);
  Query query;
  query.group_by = static_cast<vessa_profile::GroupBy>(pick(source, 6));
  query.sort_by = static_cast<vessa_profile::SortBy>(pick(source, 5));
  if (present(source, 2)) query.kind = static_cast<vessa_profile::StepKind>(pick(source, 4));
  if (present(source, 2)) query.kernel = aimed_text(source, facts.kernels, kernel_pool);
  if (present(source, 2)) query.operation_contains = operation_piece(source, facts);
  if (present(source, 2)) {
    const auto count = 1 + pick(source, 3);
    for (std::uint64_t i = 0; i < count; ++i) query.tiles.insert(aimed_number(source, facts.tiles));
  }
  if (present(source, 2)) {
    const auto count = 1 + pick(source, 3);
    for (std::uint64_t i = 0; i < count; ++i) {
      query.phases.insert(aimed_number(source, facts.phases));
    }
  }
  if (present(source, 2)) {
    const auto count = 1 + pick(source, 3);
    for (std::uint64_t i = 0; i < count; ++i) {
      vessa_profile::MetadataFilter filter;
      filter.name = aimed_text(source, facts.names, name_pool);
      if (pick(source, 2) == 1) filter.value = aimed_text(source, facts.values, value_pool);
      query.metadata.push_back(std::move(filter));
    }
  }
  // Mostly set when it matters (metadata grouping), sometimes when it does not.
  if (query.group_by == vessa_profile::GroupBy::Metadata ? pick(source, 5) != 0
                                                         : present(source, 1)) {
    query.metadata_key = aimed_text(source, facts.names, name_pool);
  }
  if (present(source, 3)) query.at_offset = random_instant(source, facts);
  if (present(source, 4)) query.limit = choose(source, limits);
  query.sample_limit = choose(source, sample_limits);
  return query;
}

Query random_query(std::uint64_t seed, const ProfileReport& report) {
  Source source = seeded_source(seed);
  return random_query(source, report);
}

std::vector<ProfileReport> random_report_list(Source& source) {
  static constexpr std::array<std::uint64_t, 8> counts = {0, 1, 2, 3, 1, 2, 3, 4};
  std::vector<ProfileReport> reports;
  const auto count = choose(source, counts);
  const std::uint64_t clock = random_clock(source);
  std::vector<ProfileStep> steps;
  for (std::uint64_t i = 0; i < count; ++i) {
    ProfileReport report = random_report(source);
    // Equal clocks mostly; now and then one report disagrees.
    report.clock_hz = pick(source, 12) == 11 ? random_clock(source) : clock;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) steps.push_back(sample.step);
    }
    // Random metadata rarely repeats a key, so a tile of earlier steps run again, with new
    // lengths, gives measurements of many samples, within one report and across reports.
    if (!steps.empty() && pick(source, 2) == 1) {
      TileProfile& echo = report.tiles.emplace_back();
      echo.physical_tile = static_cast<std::uint32_t>(pick(source, 4));
      const auto repeats = 2 + pick(source, 12);
      std::uint32_t start = pick_u32(source);
      for (std::uint64_t k = 0; k < repeats; ++k) {
        CycleSample sample;
        sample.step =
            steps[static_cast<std::size_t>(pick(source, std::min<std::size_t>(steps.size(), 3)))];
        sample.start_cycle = start;
        sample.end_cycle = start + random_length(source);
        start = sample.end_cycle;
        echo.samples.push_back(std::move(sample));
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<ProfileReport> random_report_list(std::uint64_t seed) {
  Source source = seeded_source(seed);
  return random_report_list(source);
}

QueryCase random_query_case(Source& source) {
  QueryCase result;
  result.report = random_report(source);
  result.query = random_query(source, result.report);
  return result;
}

QueryCase random_query_case(std::uint64_t seed) {
  Source source = seeded_source(seed);
  return random_query_case(source);
}

QueryCase long_run_case(std::uint64_t seed) {
  Source source = seeded_source(seed);
  QueryCase result;
  result.report.clock_hz = random_clock(source);
  const std::uint32_t base = random_base(source);
  const auto count = 1 + pick(source, 3);
  for (std::uint64_t i = 0; i < count; ++i) {
    result.report.tiles.push_back(pick(source, 6) == 0 ? random_tile(source, base)
                                                       : long_run_tile(source, base));
  }
  result.query = random_query(source, result.report, vessa_profile::Placement::ExecutionOrder);
  return result;
}

QueryCase decode_query_case(std::span<const std::uint8_t> bytes) {
  Source source = byte_source(bytes);
  return random_query_case(source);
}

std::vector<ProfileReport> decode_report_list(std::span<const std::uint8_t> bytes) {
  Source source = byte_source(bytes);
  return random_report_list(source);
}

std::vector<ProfileReport> shuffled(std::vector<ProfileReport> reports, std::uint64_t seed) {
  Source source = seeded_source(seed);
  // Fisher-Yates, drawing from the same PRNG as the generator.
  const auto shuffle = [&](auto& list) {
    for (std::size_t i = list.size(); i > 1; --i) {
      const auto j = static_cast<std::size_t>(pick(source, i));
      std::swap(list[i - 1], list[j]);
    }
  };
  shuffle(reports);
  for (auto& report : reports) {
    shuffle(report.tiles);
    for (auto& tile : report.tiles) shuffle(tile.samples);
  }
  return reports;
}

namespace {

// A C++ string literal; every byte outside printable ASCII as a three-digit octal escape, which
// cannot run into a following digit the way a hexadecimal escape can.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((byte >> 6U) & 7U));
      out += static_cast<char>('0' + ((byte >> 3U) & 7U));
      out += static_cast<char>('0' + (byte & 7U));
    }
  }
  out += '"';
  // A literal with an embedded NUL needs its length.
  if (text.find('\0') != std::string_view::npos) {
    out = "std::string(" + out + ", " + std::to_string(text.size()) + ")";
  }
  return out;
}

constexpr std::array<std::string_view, 4> profile_kind_names = {"Exchange", "Compute",
                                                                "Synchronization", "Idle"};
constexpr std::array<std::string_view, 6> group_by_names = {"Kind",  "Kernel", "Operation",
                                                            "Phase", "Tile",   "Metadata"};
constexpr std::array<std::string_view, 5> sort_by_names = {"PhaseCycles", "WorkCycles",
                                                           "MaximumCycles", "Samples", "Name"};

// Literals as std::string, so that each chain appends: prepending a literal to a temporary
// trips a false overlap warning of g++ 12 at -O2 and above.
using namespace std::string_literals;

std::string enum_name(std::span<const std::string_view> names, std::size_t index) {
  return index < names.size() ? std::string(names[index]) : std::to_string(index);
}

std::string describe_sample(const CycleSample& sample) {
  const ProfileStep& step = sample.step;
  std::string out = "{.step = {.local_index = "s + std::to_string(step.local_index) +
                    ", .phase = "s + std::to_string(step.phase) + ", .epoch = "s +
                    std::to_string(step.epoch) + ", .operation = "s + quoted(step.operation) +
                    ", .kind = ProfileStepKind::"s +
                    enum_name(profile_kind_names, static_cast<std::size_t>(step.kind)) +
                    ", .kernel = "s + quoted(step.kernel) + ", .metadata = {";
  for (const auto& entry : step.metadata) {
    out += "{"s + quoted(entry.name) + ", "s + quoted(entry.value) + "}, ";
  }
  out += "}}, .start_cycle = "s + std::to_string(sample.start_cycle) + "U, .end_cycle = "s +
         std::to_string(sample.end_cycle) + "U}";
  return out;
}

}  // namespace

std::string describe(const ProfileReport& report) {
  std::string out =
      "ProfileReport{.clock_hz = "s + std::to_string(report.clock_hz) + "ULL, .tiles = {\n";
  for (const auto& tile : report.tiles) {
    out += "  {.physical_tile = "s + std::to_string(tile.physical_tile) + "U, .samples = {\n";
    for (const auto& sample : tile.samples) out += "    "s + describe_sample(sample) + ",\n";
    out += "  }},\n";
  }
  out += "}}";
  return out;
}

std::string describe(const Query& query) {
  std::string out = "Query{.group_by = GroupBy::"s +
                    enum_name(group_by_names, static_cast<std::size_t>(query.group_by)) +
                    ", .sort_by = SortBy::"s +
                    enum_name(sort_by_names, static_cast<std::size_t>(query.sort_by));
  if (query.kind) {
    out += ", .kind = StepKind::"s +
           enum_name(profile_kind_names, static_cast<std::size_t>(*query.kind));
  }
  if (query.kernel) out += ", .kernel = "s + quoted(*query.kernel);
  if (query.operation_contains) {
    out += ", .operation_contains = "s + quoted(*query.operation_contains);
  }
  const auto numbers = [](const std::set<std::uint32_t>& set) {
    std::string text = "{";
    for (const auto value : set) text += std::to_string(value) + "U, ";
    return text + "}";
  };
  if (!query.tiles.empty()) out += ", .tiles = "s + numbers(query.tiles);
  if (!query.phases.empty()) out += ", .phases = "s + numbers(query.phases);
  if (!query.metadata.empty()) {
    out += ", .metadata = {";
    for (const auto& filter : query.metadata) {
      out += "{"s + quoted(filter.name) + ", "s +
             (filter.value ? quoted(*filter.value) : std::string("std::nullopt")) + "}, ";
    }
    out += "}";
  }
  if (query.metadata_key) out += ", .metadata_key = "s + quoted(*query.metadata_key);
  if (query.at_offset) out += ", .at_offset = "s + std::to_string(*query.at_offset) + "ULL";
  if (query.limit) out += ", .limit = "s + std::to_string(*query.limit) + "ULL";
  out += ", .sample_limit = "s + std::to_string(query.sample_limit) + "ULL}";
  return out;
}

std::string describe(std::span<const ProfileReport> reports) {
  std::string out = "{\n";
  for (const auto& report : reports) out += describe(report) + ",\n";
  return out + "}";
}

}  // namespace vessa_test
