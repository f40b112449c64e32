// Throughput of the report reader: bytes of report JSON parsed into a ProfileReport per second.
//
// The input is a realistic report written by the tool's own writer, built once outside the
// timed loop. Run a Release build, e.g.
//   vessa_json_reader_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>

#include "realistic.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace {

struct Input {
  std::string text;
  std::uint64_t samples = 0;
};

// A report of `tiles` tiles with 1000 samples each, as JSON with spare capacity for the parser.
Input realistic_input(std::uint32_t tiles) {
  vessa_generator::RealisticShape shape;
  shape.tiles = tiles;
  shape.samples_per_tile = 1000;
  Input input;
  input.text = vessa_io::report_json(vessa_generator::realistic_report(shape));
  input.text.reserve(input.text.size() + 64);
  input.samples = std::uint64_t{tiles} * shape.samples_per_tile;
  return input;
}

void BM_ParseReport(benchmark::State& state) {
  const Input input = realistic_input(static_cast<std::uint32_t>(state.range(0)));
  vessa_io::ReadOptions options;
  options.threads = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    auto report = vessa_io::parse_report("benchmark", input.text, options);
    benchmark::DoNotOptimize(report);
    if (std::holds_alternative<vessa_io::ReadError>(report)) {
      state.SkipWithError("the benchmark input did not parse");
      break;
    }
  }
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(input.text.size()));
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(input.samples) * static_cast<double>(iterations),
                         benchmark::Counter::kIsRate);
}
// Arguments: tiles, and threads (0: one per processor). 16 tiles (5.4 MB): the allocator reuses
// the memory of the previous iteration; on one thread, the parser's own cost. 256 tiles (86 MB):
// the parser's buffers and the report are too large to be kept between iterations, so every
// parse also pays the first touch of some 40,000 fresh pages, as a run of the tool does.
BENCHMARK(BM_ParseReport)
    ->ArgNames({"tiles", "threads"})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond);

void BM_WriteReport(benchmark::State& state) {
  vessa_generator::RealisticShape shape;
  shape.tiles = static_cast<std::uint32_t>(state.range(0));
  shape.samples_per_tile = 1000;
  const auto report = vessa_generator::realistic_report(shape);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = vessa_io::report_json(report);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(bytes));
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(shape.tiles) * shape.samples_per_tile * static_cast<double>(iterations),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteReport)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
