// The export command's trace-event output, parsed back: its structure, one complete event per
// matched sample in tile and time order, times that read back to the exact cycles at any clock,
// the --from/--to window, and what it refuses. Times are read from the JSON text exactly, never
// through a double.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "realistic.hpp"
#include "tool_runner.hpp"
#include "trace_event.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_profile/vessa_profile.hpp"

namespace vessa_cli_test {
namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileMetadata;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::MatchedSample;
using vessa_profile::Query;
using vessa_profile::StepKind;

__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();

// The cycle count that a microsecond value written as plain decimal digits "I" or "I.F" stands
// for at `clock_hz`: I.F × clock_hz / 10^6 rounded to the nearest integer, in exact integer
// arithmetic. Any other text (a sign, an exponent, too many decimals) or a count beyond 64 bits
// fails the test and reads as 2^64 - 1.
[[nodiscard]] std::uint64_t cycles_of(std::string_view text, std::uint64_t clock_hz) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits_only = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (whole.empty() || !digits_only(whole) || !digits_only(fraction) || whole.size() > 30 ||
      fraction.size() > 19 || (point != std::string_view::npos && fraction.empty())) {
    ADD_FAILURE() << "not a plain decimal: " << text;
    return max_u64;
  }
  Wide integer = 0;
  for (const char digit : whole) integer = integer * 10 + static_cast<unsigned>(digit - '0');
  Wide decimals = 0;
  Wide fraction_scale = 1;
  for (const char digit : fraction) {
    decimals = decimals * 10 + static_cast<unsigned>(digit - '0');
    fraction_scale *= 10;
  }
  // value × clock / 10^6 = I × clock / 10^6 + F × clock / (10^f × 10^6); I × clock is split by
  // 10^6 first so that no product leaves 128 bits.
  if (clock_hz != 0 && integer > ~Wide{0} / clock_hz) {
    ADD_FAILURE() << "too large: " << text;
    return max_u64;
  }
  const Wide scaled_whole = integer * clock_hz;
  const Wide quotient = scaled_whole / 1'000'000;
  const Wide denominator = fraction_scale * 1'000'000;
  const Wide numerator = scaled_whole % 1'000'000 * fraction_scale + decimals * clock_hz;
  const Wide cycles = quotient + (numerator + denominator / 2) / denominator;
  if (cycles > max_u64) {
    ADD_FAILURE() << "beyond 64 bits: " << text;
    return max_u64;
  }
  return static_cast<std::uint64_t>(cycles);
}

[[nodiscard]] std::string microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  fmt::memory_buffer out;
  vessa_cli::MicrosecondScale(clock_hz).append(out, cycles);
  return fmt::to_string(out);
}

TEST(MicrosecondScale, WritesTheExactValueCut) {
  struct Case {
    std::uint64_t cycles;
    std::uint64_t clock_hz;
    const char* text;
  };
  const Case cases[] = {
      {0, 1'500'000'000, "0"},
      // Exact values lose nothing and show no trailing zeros.
      {1, 1, "1000000"},
      {max_u64, 1, "18446744073709551615000000"},
      {3, 3, "1000000"},
      {1'500, 1'500'000'000, "1"},
      {1'000'000'000, 1'000'000'000, "1000000"},
      {1, 500'000, "2"},
      {5, 2'000'000, "2.5"},
      {1, 1'000'000'000, "0.001"},
      // Cut, never rounded up: 1,000,000 / 3 = 333,333.3...; 2 / 3 × 10^6 = 666,666.6...
      {1, 3, "333333"},
      {2, 3, "666666"},
      {1, 500'001, "1.9"},
      {2, 1'600'000, "1.2"},
      {1, 1'500'000'000, "0.0006"},
      {2, 1'500'000'000, "0.0013"},
      {1, 999'999'999, "0.001"},
      {max_u64, 1'500'000'000, "12297829382473034.41"},
      {1, max_u64, "0.00000000000005"},
      {max_u64, max_u64, "1000000"},
      {max_u64 - 1, max_u64, "999999.99999999999994"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(fmt::format("{} cycles at {} Hz", test.cycles, test.clock_hz));
    EXPECT_EQ(microseconds(test.cycles, test.clock_hz), test.text);
  }
}

TEST(MicrosecondScale, EveryValueReadsBackToItsCycles) {
  const std::uint64_t clocks[] = {1,
                                  2,
                                  3,
                                  7,
                                  499'999,
                                  500'000,
                                  500'001,
                                  999'999'999,
                                  1'000'000'000,
                                  1'500'000'000,
                                  1'850'000'000,
                                  (std::uint64_t{1} << 53) + 1,
                                  10'000'000'000'000'000'000U,
                                  max_u64 - 1,
                                  max_u64};
  std::vector<std::uint64_t> counts = {0,
                                       1,
                                       2,
                                       3,
                                       999'999,
                                       1'000'000,
                                       max_u32 - 1,
                                       max_u32,
                                       std::uint64_t{max_u32} * 2 + 1,
                                       (std::uint64_t{1} << 53) + 1,
                                       10'000'000'000'000'000'000U,
                                       max_u64 - 1,
                                       max_u64};
  // splitmix64, for counts of every size.
  std::uint64_t state = 7;
  for (int i = 0; i < 300; ++i) {
    std::uint64_t z = state += 0x9E3779B97F4A7C15U;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    z ^= z >> 31U;
    counts.push_back(z >> (static_cast<unsigned>(i) % 64U));
  }
  for (const std::uint64_t clock_hz : clocks) {
    const vessa_cli::MicrosecondScale scale(clock_hz);
    for (const std::uint64_t cycles : counts) {
      fmt::memory_buffer out;
      scale.append(out, cycles);
      const std::string text = fmt::to_string(out);
      SCOPED_TRACE(fmt::format("{} cycles at {} Hz: {}", cycles, clock_hz, text));
      EXPECT_EQ(cycles_of(text, clock_hz), cycles);
      const std::size_t point = text.find('.');
      if (point != std::string::npos) {
        EXPECT_LE(text.size() - point - 1, scale.decimals());
        EXPECT_NE(text.back(), '0');
      }
    }
  }
}

// The cycle count of a written duration. Most are the scale's exact text; one lowered so that
// ts + dur stays at the sample's end in doubles is the shortest text of a double, read here in
// long double arithmetic, which has bits to spare for the rounding to the nearest cycle.
[[nodiscard]] std::uint64_t duration_cycles(const std::string& text, std::uint64_t clock_hz) {
  const long double value = std::strtold(text.c_str(), nullptr);
  const long double cycles = value * static_cast<long double>(clock_hz) / 1'000'000.0L;
  return static_cast<std::uint64_t>(std::llroundl(cycles));
}

// One event of a parsed trace, with the members the tests read.
struct Event {
  std::string name;
  std::string cat;
  std::string ph;
  std::uint64_t pid = 0;
  std::uint64_t tid = 0;
  // The numbers' text as written.
  std::string ts;
  std::string dur;
  // Arguments of a complete event.
  std::uint64_t phase = 0;
  std::uint64_t epoch = 0;
  std::string operation;
  std::string kernel;
  std::vector<ProfileMetadata> metadata;
  // Arguments of a metadata event.
  std::string arg_name;
  std::uint64_t sort_index = 0;
};

struct Trace {
  std::string display_time_unit;
  std::string report;
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t exported_sample_count = 0;
  std::vector<Event> events;
};

[[nodiscard]] std::string number_text(simdjson::ondemand::value value) {
  EXPECT_EQ(value.type().value(), simdjson::ondemand::json_type::number);
  std::string_view text = value.raw_json_token();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return std::string(text);
}

[[nodiscard]] std::string string_of(simdjson::ondemand::value value) {
  return std::string(value.get_string().value());
}

void read_args(simdjson::ondemand::object args, Event& event) {
  for (auto field : args) {
    const std::string_view key = field.unescaped_key().value();
    auto value = field.value().value();
    if (key == "phase") {
      event.phase = value.get_uint64().value();
    } else if (key == "epoch") {
      event.epoch = value.get_uint64().value();
    } else if (key == "operation") {
      event.operation = string_of(value);
    } else if (key == "kernel") {
      event.kernel = string_of(value);
    } else if (key == "name") {
      event.arg_name = string_of(value);
    } else if (key == "sort_index") {
      event.sort_index = value.get_uint64().value();
    } else if (key == "metadata") {
      for (auto entry : value.get_array()) {
        auto object = entry.get_object().value();
        ProfileMetadata metadata;
        metadata.name = string_of(object["name"].value());
        metadata.value = string_of(object["value"].value());
        event.metadata.push_back(std::move(metadata));
      }
    } else {
      ADD_FAILURE() << "unexpected argument " << key;
    }
  }
}

[[nodiscard]] Event read_event(simdjson::ondemand::object object) {
  Event event;
  for (auto field : object) {
    const std::string_view key = field.unescaped_key().value();
    auto value = field.value().value();
    if (key == "name") {
      event.name = string_of(value);
    } else if (key == "cat") {
      event.cat = string_of(value);
    } else if (key == "ph") {
      event.ph = string_of(value);
    } else if (key == "pid") {
      event.pid = value.get_uint64().value();
    } else if (key == "tid") {
      event.tid = value.get_uint64().value();
    } else if (key == "ts") {
      event.ts = number_text(value);
    } else if (key == "dur") {
      event.dur = number_text(value);
    } else if (key == "args") {
      read_args(value.get_object().value(), event);
    } else {
      ADD_FAILURE() << "unexpected member " << key;
    }
  }
  return event;
}

// The trace in `text`; a test failure for anything that is not JSON or not the expected shape.
[[nodiscard]] Trace parse_trace(const std::string& text) {
  Trace trace;
  simdjson::ondemand::parser parser;
  const simdjson::padded_string json(text);
  // The whole text must be one JSON value; the walk below reads it member by member.
  simdjson::dom::parser validator;
  EXPECT_EQ(validator.parse(json).error(), simdjson::SUCCESS) << text.substr(0, 2000);
  try {
    simdjson::ondemand::document document = parser.iterate(json);
    for (auto field : document.get_object()) {
      const std::string_view key = field.unescaped_key().value();
      auto value = field.value().value();
      if (key == "displayTimeUnit") {
        trace.display_time_unit = string_of(value);
      } else if (key == "otherData") {
        for (auto member : value.get_object()) {
          const std::string_view name = member.unescaped_key().value();
          auto data = member.value().value();
          if (name == "report") trace.report = string_of(data);
          if (name == "clock_hz") trace.clock_hz = data.get_uint64().value();
          if (name == "tile_count") trace.tile_count = data.get_uint64().value();
          if (name == "sample_count") trace.sample_count = data.get_uint64().value();
          if (name == "exported_sample_count") {
            trace.exported_sample_count = data.get_uint64().value();
          }
        }
      } else if (key == "traceEvents") {
        for (auto element : value.get_array()) {
          trace.events.push_back(read_event(element.get_object().value()));
        }
      } else {
        ADD_FAILURE() << "unexpected member " << key;
      }
    }
  } catch (const simdjson::simdjson_error& error) {
    ADD_FAILURE() << "not a trace: " << error.what() << "\n" << text.substr(0, 2000);
  }
  return trace;
}

// The report's file, written for the tool to read.
[[nodiscard]] std::string written(const ProfileReport& report, const std::string& name) {
  std::string path = scratch_directory() + "/" + name;
  write_file(path, vessa_io::report_json(report));
  return path;
}

// Exports the report at `path` with `options` and checks the trace against the library: the
// process and thread metadata, then one complete event per sample of `expected` (in report
// order), in tile and time order, with the exact offsets and lengths as times and the step's
// texts. Returns the trace for further checks.
Trace expect_trace(const std::string& path, const ProfileReport& report,
                   const std::vector<std::string>& options, std::vector<MatchedSample> expected) {
  std::vector<std::string> arguments = {"export"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(path);
  const ToolRun run = run_tool(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  // Some reports here break the timeline on purpose, which warns.
  EXPECT_EQ(without_warnings(run.err), "");
  Trace trace = parse_trace(run.out);
  std::uint64_t sample_count = 0;
  for (const auto& tile : report.tiles) sample_count += tile.samples.size();
  EXPECT_EQ(trace.display_time_unit, "ns");
  EXPECT_EQ(trace.report, path);
  EXPECT_EQ(trace.clock_hz, report.clock_hz);
  EXPECT_EQ(trace.tile_count, report.tiles.size());
  EXPECT_EQ(trace.sample_count, sample_count);
  EXPECT_EQ(trace.exported_sample_count, expected.size());

  // Tiles in physical order, each tile entry's samples by offset; report order breaks ties.
  std::ranges::stable_sort(expected, [](const MatchedSample& a, const MatchedSample& b) {
    return std::tuple(a.physical_tile, a.tile_index, a.offset) <
           std::tuple(b.physical_tile, b.tile_index, b.offset);
  });
  // Each sample on the first track of its tile entry that is free by its start.
  struct Track {
    std::size_t tile_index;
    std::uint32_t physical_tile;
    std::uint64_t end;
    std::size_t overflow;
  };
  std::vector<Track> tracks;
  std::vector<std::size_t> track_of;
  for (const auto& matched : expected) {
    std::size_t overflow = 0;
    std::size_t chosen = tracks.size();
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (tracks[t].tile_index != matched.tile_index) continue;
      if (tracks[t].end <= matched.offset) {
        chosen = t;
        break;
      }
      ++overflow;
    }
    if (chosen == tracks.size()) {
      tracks.push_back({matched.tile_index, matched.physical_tile, 0, overflow});
    }
    tracks[chosen].end = matched.end_offset;
    track_of.push_back(chosen);
  }

  const auto& events = trace.events;
  const std::size_t metadata_count = 1 + 2 * tracks.size();
  EXPECT_EQ(events.size(), metadata_count + expected.size());
  if (events.size() != metadata_count + expected.size()) return trace;
  EXPECT_EQ(events[0].name, "process_name");
  EXPECT_EQ(events[0].ph, "M");
  EXPECT_EQ(events[0].arg_name, path);
  const std::uint64_t pid = events[0].pid;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Event& name = events[1 + 2 * i];
    const Event& sort = events[2 + 2 * i];
    const bool shared = std::ranges::any_of(tracks, [&](const Track& other) {
      return other.physical_tile == tracks[i].physical_tile &&
             other.tile_index != tracks[i].tile_index;
    });
    std::string expected_name = fmt::format("tile {}", tracks[i].physical_tile);
    if (shared) expected_name += fmt::format(" (entry {})", tracks[i].tile_index);
    if (tracks[i].overflow == 1) expected_name += ": overlapping";
    if (tracks[i].overflow > 1)
      expected_name += fmt::format(": overlapping {}", tracks[i].overflow);
    EXPECT_EQ(name.ph, "M");
    EXPECT_EQ(name.name, "thread_name");
    EXPECT_EQ(name.tid, i + 1);
    EXPECT_EQ(name.arg_name, expected_name);
    EXPECT_EQ(sort.ph, "M");
    EXPECT_EQ(sort.name, "thread_sort_index");
    EXPECT_EQ(sort.tid, i + 1);
    EXPECT_EQ(sort.sort_index, i);
    EXPECT_EQ(name.pid, pid);
    EXPECT_EQ(sort.pid, pid);
  }

  // The tile and start of the event before, to see that times never go back within a tile.
  std::uint64_t previous_tid = max_u64;
  std::uint64_t previous_start = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MatchedSample& matched = expected[i];
    const CycleSample& sample = report.tiles[matched.tile_index].samples[matched.sample_index];
    const Event& event = events[metadata_count + i];
    SCOPED_TRACE(
        fmt::format("event {}: tile {} offset {}", i, matched.physical_tile, matched.offset));
    EXPECT_EQ(event.ph, "X");
    EXPECT_EQ(event.pid, pid);
    EXPECT_EQ(event.tid, track_of[i] + 1);
    const auto start = cycles_of(event.ts, report.clock_hz);
    EXPECT_EQ(start, matched.offset) << event.ts;
    EXPECT_EQ(duration_cycles(event.dur, report.clock_hz), matched.duration) << event.dur;
    if (previous_tid == event.tid) {
      EXPECT_GE(start, previous_start);
    }
    previous_tid = event.tid;
    previous_start = start;
    const auto& step = sample.step;
    EXPECT_EQ(event.name, !step.kernel.empty()      ? step.kernel
                          : !step.operation.empty() ? step.operation
                                                    : vessa_profile::kind_name(sample));
    EXPECT_EQ(event.cat, vessa_profile::kind_name(sample));
    EXPECT_EQ(event.phase, step.phase);
    EXPECT_EQ(event.epoch, step.epoch);
    EXPECT_EQ(event.operation, step.operation);
    EXPECT_EQ(event.kernel, step.kernel);
    EXPECT_EQ(event.metadata, step.metadata);
  }
  return trace;
}

// A query with the filters that `set` gives it.
template <typename Set>
[[nodiscard]] Query with(Set set) {
  Query query;
  set(query);
  return query;
}

[[nodiscard]] ProfileReport read_example() {
  auto read = vessa_io::read_report_file(example_report());
  return std::get<vessa_io::ReadReport>(std::move(read)).report;
}

TEST(Export, EventsAreTheMatchedSamples) {
  const ProfileReport example = read_example();
  vessa_generator::RealisticShape shape;
  shape.tiles = 12;
  shape.samples_per_tile = 250;
  shape.seed = 3;
  const ProfileReport generated = vessa_generator::realistic_report(shape);
  const std::string generated_path = written(generated, "generated.json");
  // Two entries of tile 3, one with samples that overlap and one nested in another.
  const auto idle = [](std::uint32_t start, std::uint32_t end) {
    CycleSample out;
    out.start_cycle = start;
    out.end_cycle = end;
    out.step.kind = ProfileStepKind::Idle;
    return out;
  };
  const ProfileReport crowded{
      1'000'000'000,
      {TileProfile{3, {idle(0, 100), idle(50, 150), idle(60, 70), idle(100, 120)}},
       TileProfile{1, {idle(0, 10)}}, TileProfile{3, {idle(0, 10), idle(10, 20)}}}};
  const std::string crowded_path = written(crowded, "crowded.json");
  struct Case {
    const char* name;
    const ProfileReport* report;
    std::string path;
    std::vector<std::string> options;
    Query query;
  };
  const Case cases[] = {
      {"every sample", &example, example_report(), {}, {}},
      {"compute samples of some tiles",
       &example,
       example_report(),
       {"--kind", "compute", "--tile", "1-2,4"},
       with([](Query& q) {
         q.kind = StepKind::Compute;
         q.tiles = {1, 2, 4};
       })},
      {"samples without a kernel, named after their operation",
       &example,
       example_report(),
       {"--kernel", ""},
       with([](Query& q) { q.kernel = ""; })},
      {"one phase and a metadata entry",
       &example,
       example_report(),
       {"--phase", "1", "--metadata", "block=0"},
       with([](Query& q) {
         q.phases = {1};
         q.metadata = {{"block", "0"}};
       })},
      {"samples at an instant", &example, example_report(), {"--at", "5000"}, with([](Query& q) {
         q.at_offset = 5000;
       })},
      {"nothing matched", &example, example_report(), {"--kernel", "none"}, with([](Query& q) {
         q.kernel = "none";
       })},
      {"a generated report", &generated, generated_path, {}, {}},
      {"overlapping samples and a shared tile number", &crowded, crowded_path, {}, {}},
      {"a generated report, filtered",
       &generated,
       generated_path,
       {"--kind", "exchange", "--tile", "2,5-7", "--operation", "a"},
       with([](Query& q) {
         q.kind = StepKind::Exchange;
         q.operation_contains = "a";
         q.tiles = {2, 5, 6, 7};
       })},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    expect_trace(test.path, *test.report, test.options,
                 vessa_profile::matched_samples(*test.report, test.query,
                                                vessa_profile::SampleOrder::Report));
  }
}

// A report whose samples lie at the far end of the timeline and last nearly a counter's worth
// of cycles, on tiles listed out of physical order, with samples out of time order.
[[nodiscard]] ProfileReport far_report(std::uint64_t clock_hz) {
  ProfileReport report;
  report.clock_hz = clock_hz;
  const auto sample = [](std::uint32_t start, std::uint32_t end, const char* kernel) {
    CycleSample out;
    out.start_cycle = start;
    out.end_cycle = end;
    out.step.kind = ProfileStepKind::Compute;
    out.step.kernel = kernel;
    out.step.operation = "op";
    return out;
  };
  // The origin is tile 9's first reading, 10: readings just below it lie nearly 2^32 cycles
  // later on the timeline.
  report.tiles.push_back(
      TileProfile{9,
                  {sample(10, 9, "whole counter"), sample(max_u32 - 2, max_u32, "late"),
                   sample(1'000'003, 1'000'003, "empty")}});
  report.tiles.push_back(TileProfile{
      2,
      {sample(20, 1'234'567, "early"), sample(7, 6, "last"), sample(max_u32, 1'234'567, "wraps")}});
  return report;
}

TEST(Export, TimesReadBackAtAnyClock) {
  for (const std::uint64_t clock_hz :
       {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{999'999'999},
        std::uint64_t{1'500'000'000}, std::uint64_t{2'000'000'001}, max_u64}) {
    SCOPED_TRACE(fmt::format("{} Hz", clock_hz));
    const ProfileReport report = far_report(clock_hz);
    const std::string path = written(report, "far.json");
    const auto matched =
        vessa_profile::matched_samples(report, {}, vessa_profile::SampleOrder::Report);
    ASSERT_EQ(matched.size(), 6U);
    expect_trace(path, report, {}, matched);
  }
}

// Viewers add ts and dur in doubles: a sample that ends where the next on its thread starts, or
// before, must do so in that arithmetic too, or the viewer nests the next one inside it.
TEST(Export, NoSampleEndsAfterTheNextStartsInDoubles) {
  vessa_generator::RealisticShape shape;
  shape.tiles = 64;
  shape.samples_per_tile = 200;
  shape.seed = 11;
  const ProfileReport generated = vessa_generator::realistic_report(shape);
  const std::string generated_path = written(generated, "doubles.json");
  for (const std::string& path : {example_report(), generated_path}) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool({"export", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const Trace trace = parse_trace(run.out);
    std::size_t pairs = 0;
    const Event* previous = nullptr;
    for (const Event& event : trace.events) {
      if (event.ph != "X") continue;
      if (previous != nullptr && previous->tid == event.tid) {
        const auto end_cycles = cycles_of(previous->ts, trace.clock_hz) +
                                duration_cycles(previous->dur, trace.clock_hz);
        if (end_cycles <= cycles_of(event.ts, trace.clock_hz)) {
          ++pairs;
          EXPECT_LE(std::strtod(previous->ts.c_str(), nullptr) +
                        std::strtod(previous->dur.c_str(), nullptr),
                    std::strtod(event.ts.c_str(), nullptr))
              << previous->ts << " + " << previous->dur << " against " << event.ts;
        }
      }
      previous = &event;
    }
    EXPECT_GT(pairs, 0U);
  }
}

TEST(Export, WindowKeepsSamplesThatRunInIt) {
  // At 1 MHz a microsecond is a cycle. Tile 0 runs [0,10) [10,20), an empty sample at 20, then
  // [20,30) [30,40); tile 1 runs [5,35).
  ProfileReport report;
  report.clock_hz = 1'000'000;
  const auto sample = [](std::uint32_t offset, std::uint32_t length) {
    CycleSample out;
    out.start_cycle = 1'000 + offset;
    out.end_cycle = 1'000 + offset + length;
    out.step.kind = ProfileStepKind::Idle;
    return out;
  };
  report.tiles.push_back(TileProfile{
      0, {sample(0, 10), sample(10, 10), sample(20, 0), sample(20, 10), sample(30, 10)}});
  report.tiles.push_back(TileProfile{1, {sample(5, 30)}});
  const std::string path = written(report, "window.json");

  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The kept samples' (tile, offset, length), in trace order.
    std::vector<std::vector<std::uint64_t>> kept;
  };
  const std::vector<std::vector<std::uint64_t>> all = {{0, 0, 10},  {0, 10, 10}, {0, 20, 0},
                                                       {0, 20, 10}, {0, 30, 10}, {1, 5, 30}};
  const Case cases[] = {
      {"no window", {}, all},
      {"the whole timeline", {"--from", "0", "--to", "18446744073709551615"}, all},
      // A sample that ends where the window starts, or starts where it ends, is outside.
      {"one sample's extent", {"--from", "10", "--to", "20"}, {{0, 10, 10}, {1, 5, 30}}},
      {"across a boundary", {"--from", "9", "--to", "11"}, {{0, 0, 10}, {0, 10, 10}, {1, 5, 30}}},
      // An empty sample is kept when its instant is in the window, which excludes its end.
      {"an empty sample at the start",
       {"--from", "20", "--to", "21"},
       {{0, 20, 0}, {0, 20, 10}, {1, 5, 30}}},
      {"an empty sample at the end", {"--from", "15", "--to", "20"}, {{0, 10, 10}, {1, 5, 30}}},
      {"open end", {"--from", "20"}, {{0, 20, 0}, {0, 20, 10}, {0, 30, 10}, {1, 5, 30}}},
      {"open start", {"--to", "5"}, {{0, 0, 10}}},
      {"the last cycle", {"--from", "39", "--to", "40"}, {{0, 30, 10}}},
      {"after everything", {"--from", "40"}, {}},
      {"with --at as well", {"--from", "0", "--to", "15", "--at", "25"}, {{1, 5, 30}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> arguments = {"export"};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    arguments.push_back(path);
    const ToolRun run = run_tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::vector<std::uint64_t>> kept;
    // Each thread's tile, from its name "tile N".
    std::map<std::uint64_t, std::uint64_t> tile_of;
    for (const Event& event : parse_trace(run.out).events) {
      if (event.name == "thread_name") tile_of[event.tid] = std::stoull(event.arg_name.substr(5));
      if (event.ph != "X") continue;
      kept.push_back({tile_of.at(event.tid), cycles_of(event.ts, report.clock_hz),
                      cycles_of(event.dur, report.clock_hz)});
    }
    EXPECT_EQ(kept, test.kept);
  }
}

TEST(Export, RefusesWhatItCannotExport) {
  ProfileReport clockless = read_example();
  clockless.clock_hz = 0;
  const std::string directory = scratch_directory();
  const std::string clockless_path = directory + "/clockless.json";
  write_file(clockless_path, vessa_io::report_json(clockless));
  const std::string example = example_report();
  const std::string trace = directory + "/trace.json";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {"a report without a clock",
       {"export", clockless_path, "-o", trace},
       "vessa-profile: export: " + clockless_path +
           " has clock_hz 0, so its cycles have no time scale; a trace needs the clock to place "
           "them in time\n"},
      {"a reversed window",
       {"export", "--from", "20", "--to", "10", example, "-o", trace},
       "vessa-profile: export: --from 20 is after --to 10; the window holds the cycles from "
       "--from up to, not including, --to\n"},
      {"an empty window",
       {"export", "--from", "20", "--to", "20", example, "-o", trace},
       "vessa-profile: export: --from and --to are both 20, an empty window; --at 20 keeps the "
       "samples running at that instant\n"},
      {"a format it does not write",
       {"export", "--format", "json", example, "-o", trace},
       "vessa-profile: export: --format: unknown value \"json\"; choose one of trace-event\n"},
      {"a window end that is not a number",
       {"export", "--from", "1e6", example, "-o", trace},
       "vessa-profile: export: --from: \"1e6\" is not an unsigned decimal number of at most "
       "18446744073709551615\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ToolRun run = run_tool(test.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, test.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(trace), "");
  }
}

}  // namespace
}  // namespace vessa_cli_test
